#include "ai/transcribe.h"

#include <fmt/format.h>

#include <optional>

#include "ai/credentials.h"
#include "ai/strict_json.h"
#include "bounded_json.h"
#include "language.h"
#include "log.h"
#include "word_count.h"

namespace qv::ai {

namespace {

constexpr std::string_view service_target = "quorvane_lib::service";
constexpr std::size_t not_json_excerpt = 200;
constexpr std::size_t detail_excerpt = 300;

struct ServiceErrorBody {
    std::string code;
    std::string message;
};

// A struct read from a map or from a sequence of exactly its field count, as the error body allows.
std::optional<std::string> text_field(const Json& value)
{
    if (!value.is_string()) return std::nullopt;
    return value.get<std::string>();
}

std::optional<ServiceErrorBody> read_detail(const Json& detail)
{
    if (detail.is_array()) {
        if (detail.size() != 2) return std::nullopt;
        auto code = text_field(detail[0]);
        auto message = text_field(detail[1]);
        if (!code || !message) return std::nullopt;
        return ServiceErrorBody {*code, *message};
    }
    if (!detail.is_object()) return std::nullopt;
    auto code_it = detail.find("code");
    auto message_it = detail.find("message");
    if (code_it == detail.end() || message_it == detail.end()) return std::nullopt;
    auto code = text_field(*code_it);
    auto message = text_field(*message_it);
    if (!code || !message) return std::nullopt;
    return ServiceErrorBody {*code, *message};
}

std::optional<ServiceErrorBody> read_service_error_body(std::string_view body)
{
    auto parsed = parse_strict(body);
    if (!parsed.ok) return std::nullopt;
    const Json& outer = parsed.value;
    if (outer.is_array()) {
        if (outer.size() != 1) return std::nullopt;
        return read_detail(outer[0]);
    }
    if (!outer.is_object()) return std::nullopt;
    auto it = outer.find("error");
    if (it == outer.end()) return std::nullopt;
    return read_detail(*it);
}

// A string under `key` of an object, when the value is an object and the key holds a string.
std::optional<std::string> string_at(const Json& object, std::string_view key)
{
    if (!object.is_object()) return std::nullopt;
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

}  // namespace

std::string transcription_url(std::string_view base_url)
{
    while (!base_url.empty() && base_url.back() == '/') base_url.remove_suffix(1);
    return fmt::format("{}/audio/transcriptions", base_url);
}

HttpRequest transcription_request(const SpeechUpload& audio, const SpeechEndpoint& endpoint, bool polish, bool layout)
{
    HttpRequest request;
    request.method = "POST";
    request.url = transcription_url(endpoint.base_url);
    request.headers.emplace_back("Authorization", fmt::format("Bearer {}", endpoint.api_key));
    request.multipart.push_back({"file", audio.bytes, audio.ogg_opus ? "speech.ogg" : "speech.wav",
                                 audio.ogg_opus ? "audio/ogg" : "audio/wav"});
    request.multipart.push_back({"model", endpoint.model, std::nullopt, std::nullopt});
    request.multipart.push_back({"response_format", "json", std::nullopt, std::nullopt});
    if (endpoint.preset == builtin_preset_id) {
        request.multipart.push_back({"polish", polish ? "true" : "false", std::nullopt, std::nullopt});
        request.multipart.push_back({"layout", layout ? "true" : "false", std::nullopt, std::nullopt});
    }
    return request;
}

Result<Transcription> transcribe(const SpeechUpload& audio, const SpeechEndpoint& endpoint, bool polish, bool layout,
                                 const HttpClient& http)
{
    auto response = QV_TRY(http.send(transcription_request(audio, endpoint, polish, layout)));
    if (endpoint.key_unavailable && endpoint.preset != builtin_preset_id &&
        (response.status == 401 || response.status == 403))
        return keyring_key_unreadable_error();
    Json value = QV_TRY(read_provider_response(response, endpoint.preset));
    auto text = string_at(value, "text");
    if (!text)
        return AppError::provider(
            tr("The provider's response had no `text` field.", "服务返回的内容里没有 `text` 字段。"));
    std::string transcript = string_at(value, "transcript").value_or(*text);
    Transcription result {std::string(trim_white_space(transcript)), std::string(trim_white_space(*text))};
    if (result.transcript.empty()) return AppError::no_speech();
    return result;
}

Result<Json> read_provider_response(const HttpResponse& response, std::string_view preset)
{
    std::string body = QV_TRY(response.text());
    if (response.status >= 200 && response.status <= 299) {
        // Nesting past the bound is refused as text that is not JSON is.
        auto parsed = parse_answer_json(body);
        if (parsed.outcome == BoundedJson::Outcome::Parsed) return std::move(parsed.value);
        return AppError::provider(tr("The provider returned something that is not JSON: ", "服务返回的不是 JSON：") +
                                  first_code_points(body, not_json_excerpt));
    }
    if (preset == builtin_preset_id) return decode_service_error(response.status, body);
    return AppError::provider(provider_status_message(response.status, provider_error_detail(body)));
}

std::string provider_error_detail(std::string_view body)
{
    Json parsed = parse_answer_json(body).value;
    if (parsed.is_object()) {
        auto error = parsed.find("error");
        if (error != parsed.end() && error->is_object()) {
            if (auto message = string_at(*error, "message")) return *message;
            if (auto detail = string_at(*error, "detail")) return *detail;
        }
        for (auto key : {"message", "detail", "err_msg"})
            if (auto found = string_at(parsed, key)) return *found;
    }
    std::string trimmed(trim_white_space(body));
    if (!trimmed.empty()) return first_code_points(trimmed, detail_excerpt);
    return "no details returned";
}

std::string provider_status_message(std::uint16_t status, std::string_view detail)
{
    std::string shown = status_text(status);
    bool zh = ui_is_chinese();
    if (status == 401 || status == 403)
        return zh ? fmt::format("API 密钥被拒绝（{}）：{}", shown, detail)
                  : fmt::format("The API key was rejected ({}): {}", shown, detail);
    if (status == 404)
        return zh ? fmt::format("找不到这个接口（{}），请检查接口地址：{}", shown, detail)
                  : fmt::format("The endpoint was not found ({}). Check the base URL: {}", shown, detail);
    if (status == 429)
        return zh ? fmt::format("请求过于频繁，已被服务限流（{}）：{}", shown, detail)
                  : fmt::format("Rate limited by the provider ({}): {}", shown, detail);
    if (status < 500)
        return zh ? fmt::format("服务拒绝了这次请求（{}）：{}", shown, detail)
                  : fmt::format("The provider rejected the request ({}): {}", shown, detail);
    return zh ? fmt::format("服务暂时出了问题（{}）：{}", shown, detail)
              : fmt::format("The provider is having trouble ({}): {}", shown, detail);
}

AppError decode_service_error(std::uint16_t status, std::string_view body)
{
    auto decoded = read_service_error_body(body);
    ServiceErrorBody error = decoded ? std::move(*decoded) : ServiceErrorBody {{}, first_code_points(body, detail_excerpt)};
    log::warn(service_target, "quorvane service {}: {} {}", status_text(status), error.code, error.message);
    return AppError::service(std::move(error.code), status);
}

}  // namespace qv::ai
