#include "ai/provider_commands.h"

#include <fmt/format.h>

#include "ai/mod.h"
#include "audio/opus.h"
#include "db/settings.h"
#include "language.h"
#include "word_count.h"

namespace qv {

using ai::ProviderInput;
using ai::ProviderRecord;

Result<ProviderInput> provider_input_argument(const CommandRequest& request)
{
    Json raw = QV_TRY(request.required<Json>("input"));
    auto input = ai::deserialize_provider_input(raw);
    if (!input)
        return AppError::shell(fmt::format("invalid args `input` for command `{}`: {}", request.command,
                                           error_source(input.error())->text));
    return input;
}

namespace {

// A record of a kind the preset table does not list would be deleted at the next start: refuse it now.
Result<void> require_known_preset(const ProviderInput& input)
{
    for (const auto& preset : ai::builtin_presets())
        if (preset.id == input.preset) return {};
    return AppError::message(tr(fmt::format("\"{}\" is not a kind of speech service that Quorvane knows. Choose one of "
                                            "the services offered.",
                                            input.preset),
                                fmt::format("言舟不支持“{}”这种语音识别服务，请从列出的服务中选择", input.preset)));
}

}  // namespace

Result<Reply> provider_presets(App&, const CommandRequest&)
{
    Json presets = Json::array();
    for (const auto& preset : ai::builtin_presets()) presets.push_back(ai::serialize_preset(preset));
    return Reply {std::move(presets)};
}

Result<Reply> list_providers(App& app, const CommandRequest&)
{
    auto records = QV_TRY(ai::load_providers(app.state()));
    Json list = Json::array();
    for (const auto& record : records) list.push_back(ai::serialize_provider(record));
    return Reply {std::move(list)};
}

Result<Reply> create_provider(App& app, const CommandRequest& request)
{
    auto input = QV_TRY(provider_input_argument(request));
    QV_TRY(require_known_preset(input));
    auto record = QV_TRY(ai::insert_provider(app.state(), input));
    QV_TRY(db::update_settings(*app.state().pool, [&](db::AppSettings& settings) {
        if (settings.default_transcription_provider_id) return false;
        settings.default_transcription_provider_id = record.id;
        return true;
    }));
    emit_data_changed(app, "providers");
    return Reply {ai::serialize_provider(record)};
}

Result<Reply> update_provider(App& app, const CommandRequest& request)
{
    auto id = QV_TRY(request.required<std::string>("id"));
    auto input = QV_TRY(provider_input_argument(request));
    QV_TRY(require_known_preset(input));
    auto record = QV_TRY(ai::write_provider(app.state(), id, input));
    emit_data_changed(app, "providers");
    return Reply {ai::serialize_provider(record)};
}

Result<Reply> delete_provider(App& app, const CommandRequest& request)
{
    auto id = QV_TRY(request.required<std::string>("id"));
    QV_TRY(ai::delete_provider_row(app.state(), id));
    QV_TRY(db::update_settings(*app.state().pool, [&](db::AppSettings& settings) {
        if (settings.default_transcription_provider_id != id) return false;
        settings.default_transcription_provider_id.reset();
        return true;
    }));
    emit_data_changed(app, "providers");
    return Reply {Json(nullptr)};
}

Result<Reply> check_provider(App& app, const CommandRequest& request)
{
    auto input = QV_TRY(provider_input_argument(request));
    ProviderRecord record;
    record.preset = input.preset;
    record.name = input.name;
    record.base_url = std::string(trim_white_space(input.base_url));
    record.api_key = input.api_key;
    record.model = std::string(trim_white_space(input.model));
    record.options = input.options;

    auto tone = ai::test_tone();
    auto encoded = QV_TRY(audio::encode_for_provider(record.preset, tone));
    auto http = app.state().http_client;
    if (!http) return AppError::http("the HTTP client is not running");
    auto result = ai::transcribe(encoded, record, ai::Polish::Off, ai::Layout::Off, *http);
    if (!result && result.error().kind() != AppError::Kind::NoSpeech) return std::move(result).error();
    return Reply {Json(tr("Connected.", "连接成功"))};
}

}  // namespace qv
