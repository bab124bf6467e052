/*
 * Turns the page's account commands into requests to the service and the answers back into
 * replies. A body reads its arguments first, then the session token if the call needs one, and
 * only then sends, so a bad argument or a missing session ends the command without a request.
 * QV_TRY returns the first failure at once, which makes the order of steps matter. The session
 * token is the shared state: account_verify stores it, while signing out, deleting the account or
 * a refused status check overwrites it with an empty string.
 */
#include "account.h"

#include <fmt/format.h>

#include "ai/mod.h"
#include "language.h"
#include "service.h"

namespace qv {

namespace {

using service::Method;
using service::ServiceCall;

// The page's `identity` argument, refused with the dispatcher's wording when it has another shape.
Result<service::Identity> identity_argument(const CommandRequest& request)
{
    Json raw = QV_TRY(request.required<Json>("identity"));
    auto identity = service::decode_identity(raw);
    if (!identity)
        return AppError::shell(fmt::format("invalid args `identity` for command `{}`: {}", request.command,
                                           error_source(identity.error())->text));
    return identity;
}

// Serves both halves of a code exchange: without a code the request asks for one, with a code it
// submits it. The bearer is absent while signing in and present when linking, where the identity
// is added to the account that the token belongs to.
ServiceCall code_call(std::string path, const service::Identity& identity, const std::optional<std::string>& code,
                      std::optional<std::string> bearer)
{
    return ServiceCall {Method::Post, std::move(path), std::move(bearer),
                        service::identity_request_body(identity, code).dump()};
}

// The answer of a command without a result.
Result<Reply> done()
{
    return Reply {Json(nullptr)};
}

AppError no_session()
{
    return AppError::message(tr("Quorvane's service did not return a session.", "登录失败：服务未返回登录信息"));
}

}  // namespace

Result<Reply> account_send_code(App& app, const CommandRequest& request)
{
    auto identity = QV_TRY(identity_argument(request));
    QV_TRY(service::call_service(app, code_call("/auth/code", identity, std::nullopt, std::nullopt)));
    return done();
}

Result<Reply> account_verify(App& app, const CommandRequest& request)
{
    auto identity = QV_TRY(identity_argument(request));
    auto code = QV_TRY(request.required<std::string>("code"));
    Json answer = QV_TRY(service::call_service(app, code_call("/auth/verify", identity, code, std::nullopt)));
    // find is called only on an object; for another kind of answer token is merely end(), so the
    // is_object test below has to come first.
    auto token = answer.is_object() ? answer.find("token") : answer.end();
    // An empty token would read as signed out while the call reported success.
    if (!answer.is_object() || token == answer.end() || !token->is_string() || token->get<std::string>().empty())
        return no_session();
    // Stored before the notice goes out, so whoever reloads on the notice finds the new session.
    // If storing fails, no notice is sent.
    QV_TRY(service::store_session_token(app.state(), token->get<std::string>()));
    emit_data_changed(app, "account");
    return done();
}

Result<Reply> account_link_code(App& app, const CommandRequest& request)
{
    auto identity = QV_TRY(identity_argument(request));
    auto token = QV_TRY(service::require_session(app.state()));
    QV_TRY(service::call_service(app, code_call("/me/identity/code", identity, std::nullopt, token)));
    return done();
}

Result<Reply> account_link_verify(App& app, const CommandRequest& request)
{
    auto identity = QV_TRY(identity_argument(request));
    auto code = QV_TRY(request.required<std::string>("code"));
    auto token = QV_TRY(service::require_session(app.state()));
    // The answer is dropped and the stored token stays as it is: linking changes the account, not
    // the session.
    QV_TRY(service::call_service(app, code_call("/me/identity/verify", identity, code, token)));
    emit_data_changed(app, "account");
    return done();
}

Result<Reply> account_remove_identity(App& app, const CommandRequest& request)
{
    bool email = QV_TRY(request.required<bool>("email"));
    auto token = QV_TRY(service::require_session(app.state()));
    // True removes the email, false the phone; the path alone names the identity, and the body
    // stays empty.
    QV_TRY(service::call_service(app, ServiceCall {Method::Delete, email ? "/me/email" : "/me/phone", token, {}}));
    emit_data_changed(app, "account");
    return done();
}

Result<Reply> account_sign_out(App& app, const CommandRequest&)
{
    // The built-in provider's key doubles as the session token, which is why it is sent as the
    // bearer below.
    auto record = QV_TRY(service::builtin_provider(app.state()));
    // Signing out always ends the session here, whether or not the service heard of it: the answer,
    // or the lack of one, is not read.
    if (auto http = app.state().http_client; http && !record.api_key.empty()) {
        ServiceCall logout {Method::Post, "/auth/logout", record.api_key, {}};
        auto ignored = http->send(service::service_request(app.managed<service::ServiceConfig>().base_url, logout));
        (void)ignored;
    }
    QV_TRY(service::store_session_token(app.state(), ""));
    emit_data_changed(app, "account");
    return done();
}

Result<Reply> account_delete(App& app, const CommandRequest&)
{
    auto token = QV_TRY(service::require_session(app.state()));
    QV_TRY(service::call_service(app, ServiceCall {Method::Delete, "/me", token, {}}));
    // The token is cleared only after the service has accepted the deletion. If the call fails,
    // the session is kept and the user can try again.
    QV_TRY(service::store_session_token(app.state(), ""));
    emit_data_changed(app, "account");
    return done();
}

Result<Reply> account_status(App& app, const CommandRequest&)
{
    auto record = QV_TRY(service::builtin_provider(app.state()));
    // Being signed out is a normal state here: the reply is null, and no request is made.
    if (record.api_key.empty()) return done();
    auto answer = service::call_service(app, ServiceCall {Method::Get, "/me", record.api_key, {}});
    if (answer) return Reply {std::move(*answer)};
    const AppError& error = answer.error();
    // Only the service's own "unauthorized" ends the session, with the same null reply as when
    // signed out. Any other failure is returned and keeps the token, so a lost connection does not
    // sign the user out.
    if (error.kind() == AppError::Kind::Service && error.code() == "unauthorized") {
        QV_TRY(service::store_session_token(app.state(), ""));
        return done();
    }
    return std::move(answer).error();
}

Result<Reply> account_plans(App& app, const CommandRequest&)
{
    // Sent without a bearer, so the plans can be read before signing in.
    Json catalogue = QV_TRY(service::call_service(app, ServiceCall {Method::Get, "/plans", {}, {}}));
    return Reply {std::move(catalogue)};
}

Result<Reply> account_quote(App& app, const CommandRequest& request)
{
    Json order = QV_TRY(request.required<Json>("order"));
    auto token = QV_TRY(service::require_session(app.state()));
    // The order goes on as the page gave it; its fields are not checked here.
    Json quote = QV_TRY(service::call_service(app, ServiceCall {Method::Post, "/orders/quote", token, order.dump()}));
    return Reply {std::move(quote)};
}

Result<Reply> account_create_order(App& app, const CommandRequest& request)
{
    Json order = QV_TRY(request.required<Json>("order"));
    auto token = QV_TRY(service::require_session(app.state()));
    Json created = QV_TRY(service::call_service(app, ServiceCall {Method::Post, "/orders", token, order.dump()}));
    return Reply {std::move(created)};
}

Result<Reply> account_order(App& app, const CommandRequest& request)
{
    auto id = QV_TRY(request.required<std::string>("id"));
    auto token = QV_TRY(service::require_session(app.state()));
    // Encoded so that an id cannot reach another path of the service ("../me", "x?y").
    auto path = fmt::format("/orders/{}", percent_encode_segment(id));
    Json order = QV_TRY(service::call_service(app, ServiceCall {Method::Get, path, token, {}}));
    // A status of "paid" sends the notice each time the order is read, not just the first time;
    // any other status, or none, sends nothing.
    auto status = order.is_object() ? order.find("status") : order.end();
    if (order.is_object() && status != order.end() && status->is_string() && status->get<std::string>() == "paid")
        emit_data_changed(app, "account");
    return Reply {std::move(order)};
}

}  // namespace qv
