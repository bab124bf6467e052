/*
 * Turns the page's microphone requests into calls on the audio layer and wraps what comes back as
 * JSON or raw bytes. Request fields are read before the microphone check is started or stopped, so
 * an error in one returns early and leaves the check as it was.
 */
#include "audio/audio_commands.h"

#include "audio/mod.h"
#include "mic_check.h"

namespace qv::audio {

Result<Reply> audio_devices_command(App& app, const CommandRequest&)
{
    auto devices = QV_TRY(list_devices(app.state().audio_commands));
    Json list = Json::array();
    for (const auto& device : devices) list.push_back(device);
    return Reply {std::move(list)};
}

Result<Reply> start_mic_check_command(App& app, const CommandRequest& request)
{
    auto device = QV_TRY(request.optional<std::string>("device"));
    QV_TRY(start_mic_check(app, std::move(device)));
    return Reply {Json(nullptr)};
}

Result<Reply> stop_mic_check_command(App& app, const CommandRequest& request)
{
    bool keep = QV_TRY(request.required<bool>("keep"));
    auto wav = QV_TRY(stop_mic_check(app, keep));
    return Reply {RawBytes {std::move(wav)}};
}

}  // namespace qv::audio
