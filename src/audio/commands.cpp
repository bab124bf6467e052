// The page's microphone commands: the device list and the microphone check.
#include "audio/mod.h"
#include "commands.h"
#include "mic_check.h"

namespace qv {

// Fills in the bodies of three page commands. Each one reads what it needs from the request, calls
// the audio or microphone check function, and wraps the outcome as JSON or raw bytes. Listing
// answers with an array, starting answers with null, and stopping answers with the bytes that
// stop_mic_check returned.
void register_audio_commands(CommandTable& table)
{
    table.set_body("audio_devices", [](App& app, const CommandRequest&) -> Result<Reply> {
        auto devices = QV_TRY(audio::list_devices(app.state().audio_commands));
        Json list = Json::array();
        for (const auto& device : devices) list.push_back(device);
        return Reply {std::move(list)};
    });
    table.set_body("start_mic_check", [](App& app, const CommandRequest& request) -> Result<Reply> {
        auto device = QV_TRY(request.optional<std::string>("device"));
        QV_TRY(start_mic_check(app, std::move(device)));
        return Reply {Json(nullptr)};
    });
    table.set_body("stop_mic_check", [](App& app, const CommandRequest& request) -> Result<Reply> {
        bool keep = QV_TRY(request.required<bool>("keep"));
        auto wav = QV_TRY(stop_mic_check(app, keep));
        return Reply {RawBytes {std::move(wav)}};
    });
}

}  // namespace qv
