// The start-up's tidying of the recordings folder in the background: the folder is surveyed before the
// window (recordings.h), and the removals and the recovery of interrupted dictations, which may read
// thousands of files, run on a worker once the window is up. A quit ends them between two recordings.
#pragma once

#include <chrono>

#include "recordings.h"

namespace qv {

class App;

// Runs tidy_recordings on a worker. Each stored batch of recovered takes is announced as a change of
// "history", at most once a second and once more at the end, so that an open History shows them.
void start_recordings_tidy(App& app, RecordingsSurvey survey);

// Asks a running tidy to end and waits for it at most `limit`; true once none runs. Called as the app
// ends, before the database closes.
bool end_recordings_tidy(App& app, std::chrono::milliseconds limit);

}  // namespace qv
