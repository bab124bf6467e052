// The dictation run: from a claimed microphone to text pasted at the cursor, a usage row and a take,
// with the run's status and level events, its background timers, the dictation commands and the
// re-transcription of a stored take. Called by the shortcuts, the tray, the page's commands and its own
// recording-limit timer; everything it asks of audio, speech, storage and the desktop goes through
// RunServices, so that a test can stand in for what cannot run here.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/transcribe.h"
#include "app.h"
#include "audio/mod.h"
#include "db/providers.h"
#include "db/settings.h"
#include "db/takes.h"
#include "result.h"
#include "state.h"

namespace qv {

class CommandTable;

inline constexpr std::string_view pipeline_target = "quorvane_lib::pipeline";

// How long a recording may run before the run stops it by itself.
inline constexpr std::chrono::seconds recording_limit {295};
// Shorter recordings are dropped: a tap of the shortcut, not speech.
inline constexpr std::chrono::milliseconds shortest_recording {300};
// A microphone slower than this to open is worth a line in the log.
inline constexpr std::chrono::milliseconds slow_microphone {500};
inline constexpr std::chrono::milliseconds level_interval {60};
// How long "done" and "error" stay on the overlay before it returns to idle.
inline constexpr std::chrono::milliseconds idle_after_done_delay {900};
inline constexpr std::chrono::milliseconds idle_after_error_delay {2600};

// The neighbours of a run that a test cannot always run for real. The default-constructed value calls
// the real audio thread, provider, paste and shortcuts; tests replace members with fakes through
// `run_services(app)`.
struct RunServices {
    RunServices();

    // Audio thread and codecs.
    std::function<Result<void>(App&, const std::optional<std::string>& device)> start_capture;
    std::function<Result<audio::CapturedAudio>(App&)> stop_capture;
    std::function<Result<void>(App&)> cancel_capture;
    std::function<bool(App&)> capturing;
    std::function<float(App&)> input_level;
    std::function<std::string(const std::vector<float>&)> waveform_peaks;
    std::function<std::string(const std::vector<float>&)> encode_wav;
    std::function<Result<std::vector<float>>(std::string_view wav)> decode_wav;

    // Speech services: the provider for a run, its upload, and the request.
    std::function<Result<db::ProviderRecord>(App&, const std::optional<std::string>& default_id)> resolve_provider;
    std::function<Result<audio::EncodedAudio>(std::string_view preset, const std::vector<float>& samples)> encode_for_provider;
    std::function<Result<ai::Transcription>(App&, const db::ProviderRecord&, const audio::EncodedAudio&, bool polish, bool layout)>
        transcribe;

    // Desktop: delivery at the cursor (blocking: the run calls it on the blocking pool) and the run's
    // temporary cancel shortcut.
    std::function<Result<void>(App&, const std::string& text)> paste_text;
    std::function<bool(App&, std::string_view text)> register_cancel_shortcut;
    std::function<void(App&)> release_cancel_shortcut;
};

RunServices& run_services(App& app);

// Who holds the microphone claim (`AppState.mic_busy`) on the run's side. A claim is taken by a
// compare-and-exchange of mic_busy and identified by a number, so that late work can tell whether the
// claim it took is still its own: cancel_run revokes a run's claim, and a run whose claim was revoked
// never frees the microphone, cancels a capture or changes the status of whoever claimed it next.
struct RunClaims {
    std::mutex mutex;          // orders claims, revocations and the returns to idle
    std::uint64_t issued {0};  // the last claim number handed out
    std::uint64_t holder {0};  // the claim that holds mic_busy; 0: none of ours (free, or the mic check)
    std::uint64_t newest_run {0};  // the claim of the newest run start
    std::uint64_t recording {0};   // the claim of the run in AppState.current_run
    std::uint64_t level_loops {0};  // the generation of the newest level loop
};

// Status.
std::string_view stage_name(Stage stage);
Json status_to_json(const Status& status);
// Stores the status as the last one and sends it as "quorvane://status".
void emit_status(App& app, Status status);
Status current_status(App& app);

// The run.
Result<void> start_run(App& app);
Result<void> finish_run(App& app);
void cancel_run(App& app);
Result<void> toggle_run(App& app);
// Reports a run that failed while it held the microphone claim `claim`; `run_id` is the recording run
// it had become, if it got that far.
void report_run_failure(App& app, const AppError& error, std::uint64_t claim,
                        std::optional<std::uint64_t> run_id = std::nullopt);

// The run's background work, each spawned or timed with its own handle.
void emit_levels(App& app);
void enforce_recording_limit(App& app, std::uint64_t run_id);
void idle_after_done(App& app);
void idle_after_error(App& app);

// Sends a stored take's recording to the current provider again and rewrites the take.
Result<db::Take> retranscribe_take(App& app, std::string_view id);

// "start_dictation", "stop_dictation", "toggle_dictation", "cancel_dictation", "current_status",
// "retranscribe_take".
void register_dictation_commands(CommandTable& table);

}  // namespace qv
