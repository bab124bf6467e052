// The page's microphone commands: `audio_devices` (the audio thread's device list) and the microphone
// check's `start_mic_check` and `stop_mic_check`. register_audio_commands hands them to the table.
#pragma once

#include "commands.h"

namespace qv::audio {

// [{"id", "name", "isDefault"}, ...]
Result<Reply> audio_devices_command(App& app, const CommandRequest& request);
// `device`: optional text. Answers null.
Result<Reply> start_mic_check_command(App& app, const CommandRequest& request);
// `keep`: boolean. Answers the WAV file, or no bytes.
Result<Reply> stop_mic_check_command(App& app, const CommandRequest& request);

}  // namespace qv::audio
