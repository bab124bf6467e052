#include "ai/transcribe.h"

#include <fmt/format.h>

#include <cctype>
#include <optional>

#include "ai/credentials.h"
#include "ai/strict_json.h"
#include "bounded_json.h"
#include "error_texts.h"
#include "language.h"
#include "log.h"
#include "outside_text.h"
#include "word_count.h"

namespace qv::ai {

namespace {

constexpr std::string_view service_target = "quorvane_lib::service";
constexpr std::string_view target = "quorvane_lib::ai::transcribe";
constexpr std::size_t not_json_excerpt = 200;
// How much of the provider's own words a message shows (and a take stores), and how much the log keeps:
// a refusal's message can run to millions of characters.
constexpr std::size_t detail_excerpt = 300;
constexpr std::size_t logged_excerpt = 2000;

// Text from a provider as it may be shown, stored or logged: control codes cleaned, secrets masked.
// Done to the whole text before any cut, so that no cut leaves the start of a secret.
std::string outside_words(std::string_view text, const std::vector<std::string>& secrets)
{
    return mask_secrets(clean_control_codes(text), secrets);
}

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

// The key of a refusal's sentence by its status.
std::string_view status_key(std::uint16_t status)
{
    if (status == 401 || status == 403) return "provider.key_rejected";
    if (status == 404) return "provider.not_found";
    if (status == 429) return "provider.rate_limited";
    if (status < 500) return "provider.refused";
    return "provider.trouble";
}

// A body that is an HTML page (a proxy's or a server's own error page) carries no message to show.
bool is_web_page(const HttpResponse& response, std::string_view body)
{
    if (auto type = response.header("content-type"); type && type->find("html") != std::string::npos) return true;
    auto start = trim_white_space(body);
    if (start.empty() || start.front() != '<') return false;
    std::string head;
    for (char c : start.substr(0, 15)) head += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return head.starts_with("<!doctype html") || head.starts_with("<html") || head.starts_with("<head") ||
           head.starts_with("<body") || head.starts_with("<title") || head.starts_with("<center");
}

}  // namespace

std::string transcription_url(std::string_view base_url)
{
    while (!base_url.empty() && base_url.back() == '/') base_url.remove_suffix(1);
    return fmt::format("{}/audio/transcriptions", base_url);
}

HttpRequest transcription_request(const SpeechUpload& audio, const SpeechEndpoint& endpoint, Polish polish,
                                  Layout layout)
{
    HttpRequest request;
    request.method = "POST";
    request.url = transcription_url(endpoint.base_url);
    // Without a key there is nothing to send: no header at all rather than an empty credential.
    if (!endpoint.api_key.empty()) request.headers.emplace_back("Authorization", fmt::format("Bearer {}", endpoint.api_key));
    request.multipart.push_back({"file", {}, audio.ogg_opus ? "speech.ogg" : "speech.wav",
                                 audio.ogg_opus ? "audio/ogg" : "audio/wav", audio.body});
    request.multipart.push_back({"model", endpoint.model, std::nullopt, std::nullopt});
    request.multipart.push_back({"response_format", "json", std::nullopt, std::nullopt});
    if (endpoint.preset == builtin_preset_id) {
        request.multipart.push_back({"polish", polish == Polish::On ? "true" : "false", std::nullopt, std::nullopt});
        request.multipart.push_back({"layout", layout == Layout::On ? "true" : "false", std::nullopt, std::nullopt});
    }
    return request;
}

std::vector<std::string> SpeechEndpoint::secrets() const
{
    return {api_key, url_password(base_url)};
}

Result<Transcription> transcribe(const SpeechUpload& audio, const SpeechEndpoint& endpoint, Polish polish, Layout layout,
                                 const HttpClient& http)
{
    // Sending the request without the key the record has would only earn a misleading refusal.
    if (endpoint.key_unreadable) return keyring_key_unreadable_error();
    auto secrets = endpoint.secrets();
    auto response = QV_TRY(http.send(transcription_request(audio, endpoint, polish, layout)));
    if (endpoint.key_unavailable && endpoint.preset != builtin_preset_id &&
        (response.status == 401 || response.status == 403))
        return keyring_key_unreadable_error();
    Json value = QV_TRY(read_provider_response(response, endpoint.preset, secrets));
    if (!value.is_object() || !value.contains("text")) return AppError::provider(error_sentence("provider.no_text"));
    auto text = string_at(value, "text");
    if (!text) {
        log::warn(target, "the provider's `text` is {}",
                  bounded_excerpt(describe_value(value["text"]), logged_excerpt));
        return AppError::provider(error_sentence("provider.text_not_text"));
    }
    std::string transcript = string_at(value, "transcript").value_or(*text);
    // What the provider wrote is pasted and stored as it is shown: without control codes or quoted secrets.
    auto cleaned = [&](const std::string& from) {
        return std::string(trim_white_space(outside_words(from, secrets)));
    };
    Transcription result {cleaned(transcript), cleaned(*text)};
    if (result.transcript.empty()) return AppError::no_speech();
    return result;
}

Result<Json> read_provider_response(const HttpResponse& response, std::string_view preset,
                                    const std::vector<std::string>& secrets)
{
    std::string body = QV_TRY(response.text());
    if (response.status >= 200 && response.status <= 299) {
        auto parsed = parse_answer_json(body);
        if (parsed.outcome == BoundedJson::Outcome::Parsed) return std::move(parsed.value);
        if (parsed.outcome == BoundedJson::Outcome::TooDeep) {
            log::warn(target, "the provider's answer nests deeper than {} levels", max_answer_depth);
            return AppError::provider(error_sentence("provider.too_deep"));
        }
        return AppError::provider(
            error_sentence("provider.not_json", {first_code_points(outside_words(body, secrets), not_json_excerpt)}));
    }
    if (preset == builtin_preset_id) return decode_service_error(response.status, body, secrets);
    if (is_web_page(response, body)) {
        log::warn(target, "the provider answered {} with a web page: {}", status_text(response.status),
                  first_code_points(outside_words(trim_white_space(body), secrets), detail_excerpt));
        return AppError::provider(provider_page_message(response.status));
    }
    std::string detail = provider_error_detail(body, secrets);
    log::warn(target, "the provider answered {}: {}", status_text(response.status),
              bounded_excerpt(detail, logged_excerpt));
    return AppError::provider(provider_status_message(response.status, bounded_excerpt(detail, detail_excerpt)));
}

std::string provider_error_detail(std::string_view body, const std::vector<std::string>& secrets)
{
    Json parsed = parse_answer_json(body).value;
    if (parsed.is_object()) {
        auto error = parsed.find("error");
        if (error != parsed.end() && error->is_object()) {
            if (auto message = string_at(*error, "message")) return outside_words(*message, secrets);
            if (auto detail = string_at(*error, "detail")) return outside_words(*detail, secrets);
        }
        for (auto key : {"message", "detail", "err_msg"})
            if (auto found = string_at(parsed, key)) return outside_words(*found, secrets);
    }
    auto trimmed = trim_white_space(body);
    if (!trimmed.empty()) return first_code_points(outside_words(trimmed, secrets), detail_excerpt);
    return "no details returned";
}

std::string provider_status_message(std::uint16_t status, std::string_view detail)
{
    return error_sentence(status_key(status), {status_text(status), detail});
}

std::string provider_page_message(std::uint16_t status)
{
    return error_sentence(std::string(status_key(status)) + ".page", {status_text(status)});
}

AppError decode_service_error(std::uint16_t status, std::string_view body, const std::vector<std::string>& secrets)
{
    auto decoded = read_service_error_body(body);
    // Only the log reads the message: at most an excerpt of it.
    auto message = decoded ? bounded_excerpt(outside_words(decoded->message, secrets), logged_excerpt)
                           : first_code_points(outside_words(body, secrets), detail_excerpt);
    auto code = decoded ? std::move(decoded->code) : std::string();
    log::warn(service_target, "quorvane service {}: {} {}", status_text(status),
              bounded_excerpt(outside_words(code, secrets), logged_excerpt), message);
    return AppError::service(std::move(code), status);
}

}  // namespace qv::ai
