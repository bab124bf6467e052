/*
 * Starts WebKitWebDriver as a child process and drives the pages of an already running program
 * through it, with WebDriver's JSON commands over HTTP on loopback. `attach` opens the session and
 * stores its id, from which the later requests build their paths; a window is then chosen before
 * scripts or clicks are sent. Requests go through `call`, which hands back the answer's `value` or
 * leaves the reason in `m_error`. The waiting methods wrap `call` in `retry`, so a failed request
 * means "not yet" until the patience runs out.
 */
#include "webdriver.h"

#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>

namespace qv::test {

namespace {

using Json = nlohmann::json;
using clock = std::chrono::steady_clock;

// The element reference's key in W3C WebDriver answers.
constexpr const char* element_key = "element-6066-11e4-a52e-4f735466cecf";

// Takes the first executable match in PATH order and skips empty entries; with no match the bare
// name goes back, so the failure shows when the program is started.
std::string on_path(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        auto candidate = std::filesystem::path(dir) / name;
        if (!dir.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return name;
}

// Retries `attempt` until it answers something or the time is up; between tries a short pause, since
// what it waits for (a listening socket, a drawn button) announces itself to no one.
template <typename Attempt>
auto retry(std::chrono::milliseconds patience, Attempt attempt) -> decltype(attempt())
{
    auto deadline = clock::now() + patience;
    while (true) {
        // Tests whether there is an answer, not what it holds: an optional containing `false`
        // would end the wait, so attempts return `nullopt` for "not yet". The deadline is checked
        // after the try, so even zero patience gives one attempt.
        if (auto done = attempt()) return done;
        if (clock::now() > deadline) return {};
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

}  // namespace

WebDriverSession::WebDriverSession(std::unique_ptr<Child> driver, int port, std::chrono::milliseconds patience)
    : m_driver(std::move(driver)), m_client("127.0.0.1", port), m_patience(patience)
{
    m_client.set_connection_timeout(std::chrono::seconds(10));
    // Scripts may run for the whole patience, so the client listens 30 s longer (90 s gives 120 s)
    // and receives the driver's own timeout error instead of dropping the connection first.
    m_client.set_read_timeout(std::chrono::duration_cast<std::chrono::seconds>(patience) + std::chrono::seconds(30));
}

WebDriverSession::~WebDriverSession()
{
    // The session's end would close the windows; the driver goes, the program stays as it is.
    m_driver->signal(SIGTERM);
    m_driver->wait(m_patience);
}

std::unique_ptr<WebDriverSession> WebDriverSession::attach(const std::string& inspector, int port,
                                                           std::chrono::milliseconds patience, std::string& failure)
{
    auto driver = std::make_unique<Child>(std::vector<std::string> {on_path("WebKitWebDriver"), "--target=" + inspector,
                                                                    "--port=" + std::to_string(port), "--host=127.0.0.1"});
    std::unique_ptr<WebDriverSession> session(new WebDriverSession(std::move(driver), port, patience));
    // The driver answers once it listens; the session opens once the program's inspector server does.
    auto opened = retry(patience, [&]() -> std::optional<Json> {
        return session->call("POST", "/session", Json {{"capabilities", {{"alwaysMatch", Json::object()}}}});
    });
    if (!opened || !opened->contains("sessionId")) {
        failure = "no WebDriver session with the program at " + inspector + ": " + session->m_error;
        // Leaving here destroys the local session, and its destructor stops the driver that was
        // started above.
        return nullptr;
    }
    session->m_session = (*opened)["sessionId"];
    auto ms = static_cast<std::int64_t>(patience.count());
    // Raises the script limit from WebDriver's default of 30 s to the patience. The answer is not
    // checked.
    session->call("POST", "/session/" + session->m_session + "/timeouts", Json {{"script", ms}, {"pageLoad", ms}});
    return session;
}

std::optional<Json> WebDriverSession::call(const std::string& method, const std::string& path, const Json& body)
{
    httplib::Result result = method == "GET"      ? m_client.Get(path)
                             : method == "DELETE" ? m_client.Delete(path)
                                                  : m_client.Post(path, body.dump(), "application/json");
    if (!result) {
        m_error = "no answer from the driver: " + httplib::to_string(result.error());
        return std::nullopt;
    }
    // With exceptions turned off, a body that is not JSON becomes a discarded value and is
    // reported like any other failure.
    auto answer = Json::parse(result->body, nullptr, false);
    if (answer.is_discarded() || !answer.contains("value")) {
        m_error = "the driver answered " + std::to_string(result->status) + ": " + result->body;
        return std::nullopt;
    }
    const auto& value = answer["value"];
    if (result->status != 200 || (value.is_object() && value.contains("error"))) {
        // The error code comes first because `click_button` recognises a lost session by how
        // `m_error` begins.
        m_error = value.is_object() ? value.value("error", "") + ": " + value.value("message", "") : result->body;
        return std::nullopt;
    }
    // A JSON null is still an answer here: the optional is filled, and only a failure gives
    // `nullopt`.
    return value;
}

bool WebDriverSession::switch_to_window(const std::string& label)
{
    auto base = "/session/" + m_session;
    return retry(m_patience, [&]() -> std::optional<bool> {
               auto handles = call("GET", base + "/window/handles", nullptr);
               if (!handles) return std::nullopt;
               for (const auto& handle : *handles) {
                   if (!call("POST", base + "/window", Json {{"handle", handle}})) continue;
                   auto named = call("POST", base + "/execute/sync",
                                     Json {{"script", "return window.__QUORVANE__ ? window.__QUORVANE__.label : null"},
                                           {"args", Json::array()}});
                   // The matching window stays selected for the commands that follow. A page
                   // without `__QUORVANE__` answers null, matches no label and is asked again on
                   // the next round.
                   if (named && *named == label) return true;
               }
               return std::nullopt;
           })
        .value_or(false);
}

std::optional<Json> WebDriverSession::run_async(const std::string& script)
{
    return call("POST", "/session/" + m_session + "/execute/async", Json {{"script", script}, {"args", Json::array()}});
}

// A command that fails in the program still gives an answer, with `ok` false and the reason in
// `body`; `nullopt` means the driver failed. The rejection handler also calls `done`, as the
// script would otherwise hang until its time limit.
std::optional<Json> WebDriverSession::invoke(const std::string& command, const Json& args)
{
    return run_async("const done = arguments[arguments.length - 1];"
                     "window.__QUORVANE__.invoke(" + Json(command).dump() + ", {json: " + args.dump() + "}).then("
                     "  (r) => done({ok: r.ok, body: new TextDecoder().decode(r.body)}),"
                     "  (e) => done({ok: false, body: String(e)}));");
}

bool WebDriverSession::click_button(const std::string& name)
{
    auto base = "/session/" + m_session;
    // Matches the aria-label or the whole text with its whitespace collapsed, so "Restart" does
    // not find a button reading "Restart now".
    auto xpath = "//button[@aria-label='" + name + "' or normalize-space(.)='" + name + "']";
    // A click that restarts the program ends the session before the driver can answer it.
    bool clicked = false;
    auto session_gone = [this] { return m_error.rfind("invalid session id", 0) == 0 || m_error.rfind("no answer", 0) == 0; };
    return retry(m_patience, [&]() -> std::optional<bool> {
               auto found = call("POST", base + "/element", Json {{"using", "xpath"}, {"value", xpath}});
               if (!found || !found->contains(element_key)) {
                   // A lost session counts as success only after a click was tried; before that it
                   // is just a failed lookup.
                   if (clicked && session_gone()) return true;
                   return std::nullopt;
               }
               std::string element = (*found)[element_key];
               if (call("POST", base + "/element/" + element + "/click", Json::object())) return true;
               clicked = true;
               if (session_gone()) return true;
               // Any other refusal, such as an element replaced by a redraw, looks the button up
               // afresh on the next try.
               return std::nullopt;
           })
        .value_or(false);
}

std::optional<Json> WebDriverSession::wait_for(const std::string& script)
{
    auto base = "/session/" + m_session;
    return retry(m_patience, [&]() -> std::optional<Json> {
        auto value = call("POST", base + "/execute/sync", Json {{"script", script}, {"args", Json::array()}});
        // Null, false, an empty string and 0 mean "keep waiting". An empty list written out as the
        // string "[]" is not empty, so it ends the wait at once.
        if (!value || value->is_null() || *value == false || *value == "" || *value == 0) return std::nullopt;
        return value;
    });
}

}  // namespace qv::test
