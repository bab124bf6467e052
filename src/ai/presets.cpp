#include "ai/presets.h"

#include "build_config.h"
#include "language.h"

namespace qv::ai {

std::vector<Preset> builtin_presets()
{
    std::vector<Preset> presets;
    presets.push_back(Preset {
        .id = std::string(builtin_preset_id),
        .label = tr("Quorvane", "言舟"),
        .base_url = build::service_base_url,
        .default_model = "qwen-audio-3.1-asr-flash",
        .models = {},
        .key_url = "",
        .note = tr("Included with Quorvane. No key, nothing to set up.", "开箱即用，无需密钥"),
        .opus = true,
        .needs_key = false,
    });
    presets.push_back(Preset {
        .id = "whisper-cpp",
        .label = tr("Local Whisper", "本地 Whisper"),
        .base_url = "http://127.0.0.1:8477",
        .default_model = "local",
        .models = {},
        .key_url = "",
        .note = tr("whisper.cpp running on this computer. Nothing leaves your computer.",
                   "在本机运行 whisper.cpp，数据不离开你的电脑"),
        .opus = false,
        .needs_key = false,
    });
    return presets;
}

}  // namespace qv::ai
