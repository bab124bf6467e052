// The production neighbours of a dictation run (pipeline.h's RunServices): the audio thread and its
// codecs, the provider records and the transcription request, the paste and the cancel shortcut.
#include "ai/mod.h"
#include "http.h"
#include "paste.h"
#include "pipeline.h"
#include "shortcuts.h"

namespace qv {

// Fills the hooks of a dictation run with lambdas that forward to the audio, provider, paste and
// shortcut code. The lambdas capture nothing: the App arrives with the call, and what they need
// from it is read from its state at that moment. A hook set up early therefore sees the state as
// it is when it runs.
RunServices::RunServices()
{
    start_capture = [](App& app, const std::optional<std::string>& device) {
        return audio::start_capture(app.state().audio_commands, device);
    };
    stop_capture = [](App& app) { return audio::stop_capture(app.state().audio_commands); };
    cancel_capture = [](App& app) { return audio::cancel_capture(app.state().audio_commands); };
    capturing = [](App& app) {
        // The level may be null; that counts as not capturing here and as a level of 0 in the hook
        // below.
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
    resolve_provider = [](App& app, const std::optional<std::string>& default_id) {
        return ai::resolve_provider(app.state(), default_id);
    };
    encode_for_provider = [](std::string_view preset, const std::vector<float>& samples) {
        return audio::encode_for_provider(preset, samples);
    };
    transcribe = [](App& app, const db::ProviderRecord& provider, const audio::EncodedAudio& upload, bool polish,
                    bool layout) -> Result<ai::Transcription> {
        // A missing client becomes an ordinary error result, checked before the pointer is
        // dereferenced for the call.
        if (!app.state().http_client) return AppError::http("no HTTP client");
        return ai::transcribe(upload, provider, polish ? ai::Polish::On : ai::Polish::Off,
                              layout ? ai::Layout::On : ai::Layout::Off, *app.state().http_client);
    };
    // The qv:: is needed: inside the constructor the plain name would find the member being
    // assigned, not the function.
    paste_text = [](App& app, const std::string& text) { return qv::paste_text(app, text); };
    register_cancel_shortcut = [](App& app, std::string_view text) { return qv::register_cancel_shortcut(app, text); };
    release_cancel_shortcut = [](App& app) { qv::release_cancel_shortcut(app); };
}

}  // namespace qv
