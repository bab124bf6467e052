// The production neighbours of a dictation run (pipeline.h's RunServices).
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
    start_capture = [](App&, const std::optional<std::string>&) -> Result<void> { return missing("the microphone"); };
    stop_capture = [](App&) -> Result<Recording> { return missing("the microphone"); };
    cancel_capture = [](App&) -> Result<void> { return ok(); };
    capturing = [](App&) { return false; };
    input_level = [](App&) { return 0.0f; };
    waveform_peaks = [](const std::vector<float>&) { return std::string(); };
    encode_wav = [](const std::vector<float>&) { return std::string(); };
    decode_wav = [](std::string_view) -> Result<std::vector<float>> { return missing("reading recordings"); };
    resolve_provider = [](App&, const std::optional<std::string>&) -> Result<db::ProviderRecord> {
        return missing("the speech service");
    };
    encode_for_provider = [](std::string_view, const std::vector<float>&) -> Result<Upload> {
        return missing("upload encoding");
    };
    transcribe = [](App&, const db::ProviderRecord&, const Upload&, bool, bool) -> Result<RunTranscription> {
        return missing("the speech service");
    };
    paste_text = [](App&, const std::string&) -> Result<void> { return missing("pasting"); };
    register_cancel_shortcut = [](App&, std::string_view) { return false; };
    release_cancel_shortcut = [](App&) {};
}

}  // namespace qv
