// The permission questions of the page. X11 has no Accessibility or Input Monitoring permission: the
// answers say whether XTest (simulated keystrokes) and XInput2 (other windows' keys) can be used.
#pragma once

#include <chrono>

#include "app.h"
#include "result.h"

namespace qv {

// Whether a simulator can be made on the main thread; false on any failure (no hand-off, no answer
// within `limit`, no XTest). Blocking: runs on the blocking pool.
bool check_accessibility(App& app, std::chrono::milliseconds limit = std::chrono::seconds(5));
bool ask_accessibility(App& app, std::chrono::milliseconds limit = std::chrono::seconds(5));

// Main thread: whether other windows' keys can be seen (repairing a waiting single-key listener).
bool request_input_monitoring(App& app);

}  // namespace qv
