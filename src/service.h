// The client of the maker's service (account half): where the service lives, how a call is built and
// its answer read, the sign-in identity and the session token kept as the built-in provider's key.
// Used by the account commands (account.h).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app.h"
#include "http.h"
#include "result.h"

#include "ai/mod.h"

namespace qv::service {

// Where the account calls go: the build-time service address, unless a test points it elsewhere.
// Held as a managed value of the application.
struct ServiceConfig {
    std::string base_url;
    ServiceConfig();
};

// What the user signs in with: a mobile number or an e-mail address.
struct Identity {
    enum class Kind { Phone, Email };
    Kind kind;
    std::string value;
};

// Decodes {"phone": text} or {"email": text}; any other shape is refused with the decoder's text.
Result<Identity> decode_identity(const Json& value);
// The one-key object {"phone": value} or {"email": value}.
nlohmann::json identity_object(const Identity& identity);
// The body of the code calls: the identity, the code trimmed (when given) and "lang" ("zh" or "en"),
// written with its keys in byte order.
nlohmann::json identity_request_body(const Identity& identity, const std::optional<std::string>& code);

enum class Method { Get, Post, Delete };

// One request to the service.
struct ServiceCall {
    Method method {Method::Get};
    std::string path;                   // begins with "/"
    std::optional<std::string> bearer;  // the session token, for calls made for the signed-in user
    std::optional<std::string> body;    // JSON text
};

// The service base URL followed directly by the path.
std::string service_url(std::string_view base_url, std::string_view path);
HttpRequest service_request(std::string_view base_url, const ServiceCall& call);

// The error for a call that got no answer: the transport detail is logged, not shown.
AppError service_unreachable(AppError transport);
// A 2xx answer's JSON value; otherwise the service's error (decode_service_error).
Result<Json> read_service_response(const HttpResponse& response);

// Sends a call and reads its answer: no answer -> service_unreachable; else read_service_response.
Result<Json> call_service(const HttpClient& http, std::string_view base_url, const ServiceCall& call);
// The same with the application's client and configured base URL.
Result<Json> call_service(App& app, const ServiceCall& call);

// The record of the built-in service (the first by name whose preset is "quorvane").
Result<ai::ProviderRecord> builtin_provider(AppState& state);
// The session token of a signed-in user; "Sign in to buy words." when there is none.
Result<std::string> require_session(AppState& state);
// Makes the token the built-in record's key; the empty text signs out. Emits nothing.
Result<void> store_session_token(AppState& state, const std::string& token);

}  // namespace qv::service
