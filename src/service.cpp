/*
 * Carries an account call from request to answer and keeps the session token in the built-in
 * provider's record. A ServiceCall is turned into an HttpRequest, sent, and its answer read as
 * JSON; a transport failure, an error status and an unreadable body each come back as an AppError.
 * The App overload supplies the client and base URL and hands over to the plain one.
 * require_session reads the token that store_session_token wrote, both finding the record through
 * builtin_provider.
 */
#include "service.h"

#include <fmt/format.h>

#include "ai/mod.h"
#include "ai/strict_json.h"
#include "ai/transcribe.h"
#include "bounded_json.h"
#include "build_config.h"
#include "language.h"
#include "log.h"
#include "word_count.h"

namespace qv::service {

namespace {
constexpr std::string_view account_target = "quorvane_lib::account";
}

ServiceConfig::ServiceConfig() : base_url(build::service_base_url) {}

Result<Identity> decode_identity(const Json& value)
{
    if (!value.is_object()) {
        // Bare text such as "phone" names a kind without its value, so it gets a message of its
        // own.
        if (value.is_string()) return AppError::json("invalid type: unit variant, expected newtype variant");
        return AppError::json(ai::invalid_type(value, "enum Identity"));
    }
    // Refuses both {} and an object with phone and email together, and makes begin() below valid
    // to read.
    if (value.size() != 1) return AppError::json("invalid value: map, expected map with a single key");
    // The member through the object's own iterator: the proxy that items() hands out lives only until
    // the end of its expression, and so would anything bound to what it points at.
    auto member = value.begin();
    const std::string& key = member.key();
    const Json& inner = member.value();
    Identity identity;
    if (key == "phone")
        identity.kind = Identity::Kind::Phone;
    else if (key == "email")
        identity.kind = Identity::Kind::Email;
    else
        return AppError::json(fmt::format("unknown variant `{}`, expected `phone` or `email`", key));
    if (!inner.is_string()) return AppError::json(ai::invalid_type(inner, "a string"));
    identity.value = inner.get<std::string>();
    return identity;
}

nlohmann::json identity_object(const Identity& identity)
{
    nlohmann::json object = nlohmann::json::object();
    object[identity.kind == Identity::Kind::Phone ? "phone" : "email"] = identity.value;
    return object;
}

nlohmann::json identity_request_body(const Identity& identity, const std::optional<std::string>& code)
{
    nlohmann::json body = identity_object(identity);
    // White space around a code is dropped: " 1234 " is sent as "1234". Without a code the key is
    // left out rather than sent as null.
    if (code) body["code"] = std::string(trim_white_space(*code));
    body["lang"] = ui_is_chinese() ? "zh" : "en";
    return body;
}

std::string service_url(std::string_view base_url, std::string_view path)
{
    return fmt::format("{}{}", base_url, path);
}

HttpRequest service_request(std::string_view base_url, const ServiceCall& call)
{
    HttpRequest request;
    switch (call.method) {
    case Method::Get: request.method = "GET"; break;
    case Method::Post: request.method = "POST"; break;
    case Method::Delete: request.method = "DELETE"; break;
    }
    request.url = service_url(base_url, call.path);
    if (call.bearer) request.headers.emplace_back("Authorization", fmt::format("Bearer {}", *call.bearer));
    if (call.body) {
        request.headers.emplace_back("Content-Type", "application/json");
        request.body = *call.body;
    }
    return request;
}

AppError service_unreachable(AppError transport)
{
    // The wrapped cause is logged when there is one, else the error's own text; the returned
    // message holds neither.
    log::warn(account_target, "quorvane service: {}", transport.wrapped() ? transport.wrapped()->text : error_message(transport));
    return AppError::message(tr("Could not reach Quorvane's service. Check your connection and try again.",
                                "无法连接言舟服务，请检查网络后重试"));
}

Result<Json> read_service_response(const HttpResponse& response)
{
    std::string body = QV_TRY(response.text());
    // Checked before parsing: 200 to 299 go on, while a 304 or 500 is handed with its body to the
    // error decoder.
    if (response.status < 200 || response.status > 299) return ai::decode_service_error(response.status, body);
    auto parsed = parse_answer_json(body);
    switch (parsed.outcome) {
    case BoundedJson::Outcome::Parsed: return std::move(parsed.value);
    case BoundedJson::Outcome::TooDeep:
        return AppError::json(tr(fmt::format("the service's answer is nested more than {} levels deep", max_answer_depth),
                                 fmt::format("服务返回的内容嵌套超过 {} 层", max_answer_depth)));
    case BoundedJson::Outcome::Malformed: break;
    }
    return AppError::json(tr("the service's answer is not JSON", "服务返回的内容不是 JSON"));
}

Result<Json> call_service(const HttpClient& http, std::string_view base_url, const ServiceCall& call)
{
    auto response = http.send(service_request(base_url, call));
    // Only the lack of a response counts as unreachable; a 500 is a response and is read below.
    if (!response) return service_unreachable(std::move(response).error());
    return read_service_response(*response);
}

Result<Json> call_service(App& app, const ServiceCall& call)
{
    auto http = app.state().http_client;
    if (!http) return service_unreachable(AppError::http("the HTTP client is not running"));
    return call_service(*http, app.managed<ServiceConfig>().base_url, call);
}

Result<ai::ProviderRecord> builtin_provider(AppState& state)
{
    auto records = QV_TRY(ai::load_providers(state));
    // The first match is moved out of the local list, which is not used again.
    for (auto& record : records)
        if (record.preset == ai::builtin_preset_id) return std::move(record);
    return AppError::message(tr("The built-in service is missing. Restart Quorvane.", "找不到内置服务，请重新启动言舟"));
}

Result<std::string> require_session(AppState& state)
{
    auto record = QV_TRY(builtin_provider(state));
    // An empty key is how the signed-out state is stored, so it stops here instead of being
    // returned as a token.
    if (record.api_key.empty()) return AppError::message(tr("Sign in to buy words.", "请先登录"));
    return std::move(record.api_key);
}

Result<void> store_session_token(AppState& state, const std::string& token)
{
    auto record = QV_TRY(builtin_provider(state));
    // Only the token is new; the rest repeats the record just read, so the write carries the same
    // name, address, model and options.
    ai::ProviderInput input {record.preset, record.name, record.base_url, token, record.model, record.options};
    QV_TRY(ai::write_provider(state, record.id, input));
    return {};
}

}  // namespace qv::service
