/*
 * Attaches the audio command functions to their names in the caller's table, without calling them
 * here.
 */
#include "audio/audio_commands.h"

namespace qv {

void register_audio_commands(CommandTable& table)
{
    table.set_body("audio_devices", audio::audio_devices_command);
    table.set_body("start_mic_check", audio::start_mic_check_command);
    table.set_body("stop_mic_check", audio::stop_mic_check_command);
}

}  // namespace qv
