#include "permissions.h"

#include <future>

#include "desktop.h"
#include "modifier_key/mod.h"
#include "paste.h"

namespace qv {

namespace {

bool probe(App& app, platform::AccessPrompt prompt, std::chrono::milliseconds limit)
{
    auto answer = std::make_shared<std::promise<bool>>();
    auto future = answer->get_future();
    auto deadline = std::chrono::steady_clock::now() + limit;
    auto handed = app.dispatch_to_main_thread([&app, answer = std::move(answer), prompt] {
        bool trusted = new_input_simulator(app, prompt).ok();
        answer->set_value(trusted);
    });
    if (!handed) return false;
    if (future.wait_until(deadline) != std::future_status::ready) return false;
    try {
        return future.get();
    } catch (const std::future_error&) {
        return false;
    }
}

}  // namespace

bool check_accessibility(App& app, std::chrono::milliseconds limit)
{
    return probe(app, platform::AccessPrompt::Quiet, limit);
}

bool ask_accessibility(App& app, std::chrono::milliseconds limit)
{
    return probe(app, platform::AccessPrompt::Ask, limit);
}

bool request_input_monitoring(App& app)
{
    auto keys = desktop_services(app).key_listener;
    if (!keys) return false;
    bool granted = keys->access_granted() || keys->request_access();
    // Not granted: there is no settings pane for it on X11, so nothing is opened.
    if (granted) single_key_listener().restart_if_waiting();
    return granted;
}

}  // namespace qv
