// A small client of WebKitWebDriver for tests that drive the page of a program already running: the
// driver is started with --target, attached to the program's inspector server (the program runs with
// --automation and WEBKIT_INSPECTOR_SERVER=<address>), and speaks W3C WebDriver over http.
#pragma once

#include <httplib.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "support/process.h"

namespace qv::test {

class WebDriverSession {
public:
    // Starts the driver on 127.0.0.1:`port` and opens a session with the program at `inspector`;
    // nothing when that fails within `patience` (the reason in `failure`).
    static std::unique_ptr<WebDriverSession> attach(const std::string& inspector, int port,
                                                    std::chrono::milliseconds patience, std::string& failure);
    ~WebDriverSession();

    // Switches to the view whose bridge names the window `label` ("main" or "overlay").
    bool switch_to_window(const std::string& label);
    // Runs `script` (a function body; the last argument is the callback that ends it) in the current
    // view and answers what it passed on, or nothing on an error.
    std::optional<nlohmann::json> run_async(const std::string& script);
    // Calls a command of the app through the page's bridge: {"ok": bool, "body": the answer's text}.
    std::optional<nlohmann::json> invoke(const std::string& command, const nlohmann::json& args = nlohmann::json::object());
    // Clicks, as the user does, the button whose text (or accessible name) is `name`, once it shows;
    // false when none showed within the patience. A click after which the program went away (a
    // restart) counts as made.
    bool click_button(const std::string& name);
    // Waits until `script` (a function body answering a value) answers something truthy, and answers it.
    std::optional<nlohmann::json> wait_for(const std::string& script);

    const std::string& last_error() const { return m_error; }

private:
    WebDriverSession(std::unique_ptr<Child> driver, int port, std::chrono::milliseconds patience);
    std::optional<nlohmann::json> call(const std::string& method, const std::string& path, const nlohmann::json& body);

    std::unique_ptr<Child> m_driver;
    httplib::Client m_client;
    std::chrono::milliseconds m_patience;
    std::string m_session;
    std::string m_error;
};

}  // namespace qv::test
