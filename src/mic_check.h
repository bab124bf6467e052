// The microphone check of the Settings view: a capture on the chosen device with a live level event
// ("quorvane://mic-check-level" every 60 ms) that ends on request, handing back the recording as WAV,
// or by itself after 30 s. A generation number ties the check's timers to the check that made them.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "app.h"
#include "result.h"

namespace qv {

inline constexpr std::chrono::milliseconds mic_check_level_interval {60};
inline constexpr std::chrono::milliseconds mic_check_limit {30'000};
inline constexpr std::string_view mic_check_level_event = "quorvane://mic-check-level";

// Claims the microphone and starts capturing from `device` (nothing: the default input).
// Errors: Message "Finish the dictation in progress first." while the microphone is taken; the
// capture's own error otherwise (the microphone is then released).
Result<void> start_mic_check(App& app, std::optional<std::string> device);

// Ends the running check: its recording as a WAV file when `keep`, else nothing; nothing as well when
// no check runs. Error: the capture's when stopping it fails.
Result<std::string> stop_mic_check(App& app, bool keep);

// The generation of the running check, 0 when none.
std::uint64_t current_mic_check();

}  // namespace qv
