// The production neighbours of a dictation run (pipeline.h's RunServices): the audio thread and its
// codecs, the provider records and the transcription request, the paste and the cancel shortcut.
#include <fmt/format.h>

#include "pipeline.h"

namespace qv {

namespace {

// A neighbour that this build does not have yet answers with a clear error instead of pretending.
AppError missing(std::string_view what)
{
    return AppError::message(fmt::format("{} is not available in this build", what));
}

}  // namespace

RunServices::RunServices()
{
    start_capture = [](App& app, const std::optional<std::string>& device) {
        return audio::start_capture(app.state().audio_commands, device);
    };
    stop_capture = [](App& app) { return audio::stop_capture(app.state().audio_commands); };
    cancel_capture = [](App& app) { return audio::cancel_capture(app.state().audio_commands); };
    capturing = [](App& app) {
        const auto& level = app.state().input_level;
        return level && level->is_capturing();
    };
    input_level = [](App& app) {
        const auto& level = app.state().input_level;
        return level ? level->current_level() : 0.0f;
    };
    waveform_peaks = [](const std::vector<float>& samples) { return audio::waveform_peaks(samples); };
    encode_wav = [](const std::vector<float>& samples) { return audio::encode_wav(samples); };
    decode_wav = [](std::string_view bytes) { return audio::decode_wav(bytes); };
    resolve_provider = [](App&, const std::optional<std::string>&) -> Result<db::ProviderRecord> {
        return missing("the speech service");
    };
    encode_for_provider = [](std::string_view preset, const std::vector<float>& samples) {
        return audio::encode_for_provider(preset, samples);
    };
    transcribe = [](App&, const db::ProviderRecord&, const audio::EncodedAudio&, bool,
                    bool) -> Result<RunTranscription> { return missing("the speech service"); };
    paste_text = [](App&, const std::string&) -> Result<void> {
        return AppError::output("could not paste: delivery at the cursor is not available in this build");
    };
    register_cancel_shortcut = [](App&, std::string_view) { return false; };
    release_cancel_shortcut = [](App&) {};
}

}  // namespace qv
