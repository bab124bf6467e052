// A running shell inside the test process: GTK on the test's private X display, both windows built
// from the app's configuration with the embedded page, and helpers that run the GTK loop until a
// condition holds and run page scripts (awaiting their promises).
#pragma once

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <jsc/jsc.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "commands.h"
#include "config.h"
#include "db/mod.h"
#include "db/open.h"
#include "http.h"
#include "support/main_loop.h"
#include "support/temp_dir.h"
#include "shell/shell_app.h"

namespace qv::test {

struct ScriptResult {
    bool ok {false};
    Json value;
    std::string error;
};

// Runs `body` as an async function in the page's main world and waits for its promise.
inline ScriptResult run_js(WebKitWebView* view, const std::string& body,
                           std::chrono::milliseconds limit = std::chrono::seconds(30))
{
    struct State {
        bool done {false};
        ScriptResult result;
    } state;
    webkit_web_view_call_async_javascript_function(
        view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* object, GAsyncResult* async, gpointer data) {
            auto* state = static_cast<State*>(data);
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(object), async, &error);
            if (!value) {
                state->result.error = error ? error->message : "unknown";
                g_clear_error(&error);
            } else {
                state->result.ok = true;
                if (!jsc_value_is_undefined(value)) {
                    char* json = jsc_value_to_json(value, 0);
                    state->result.value = json ? Json::parse(json, nullptr, false) : Json();
                    g_free(json);
                }
                g_object_unref(value);
            }
            state->done = true;
        },
        &state);
    if (!pump_until([&] { return state.done; }, limit)) state.result.error = "the script did not finish in time";
    return state.result;
}

struct ShellHarness {
    TempDir data;  // a real database: the page reads its settings and lists as soon as it loads
    std::unique_ptr<shell::ShellApp> app;
    std::vector<std::string> opened_urls;
    std::mutex opened_mutex;
    int quit_code {-1};

    explicit ShellHarness(const std::function<void(AppContext&)>& adjust = {})
    {
        gdk_set_allowed_backends("x11");
        if (!gtk_init_check(nullptr, nullptr)) throw std::runtime_error("no X display");
        shell::ShellOptions options;
        options.context = build_app_context();
        if (adjust) adjust(options.context);
        options.open_url = [this](const std::string& url) -> Result<void> {
            std::lock_guard lock(opened_mutex);
            opened_urls.push_back(url);
            return {};
        };
        options.on_quit = [this](int code) { quit_code = code; };
        app = shell::ShellApp::create(std::move(options));
        auto state = std::make_unique<AppState>();
        auto pool = db::open_database(data / "quorvane.sqlite3");
        if (!pool) throw std::runtime_error("could not open the test database: " + error_message(pool.error()));
        state->pool = *pool;
        state->recordings_dir = data / "recordings";
        if (auto http = HttpClient::create()) state->http_client = *http;
        app->manage_state(std::move(state));
        register_all_commands(app->commands());
    }

    // Builds both windows and waits until both pages have loaded with their bridge. The wait follows
    // WebKit's own load events, watched from before the first turn of the loop: the web process starts
    // first, and on a busy machine that alone takes many seconds; scripts sent before it has the page
    // would only queue behind it.
    void build_and_load()
    {
        auto built = app->build_windows();
        ASSERT_TRUE(built) << error_message(built.error());
        const char* labels[] = {"main", "overlay"};
        LoadWatch watches[] = {LoadWatch(app->web_view("main")), LoadWatch(app->web_view("overlay"))};
        pump_until([&] { return watches[0].ended() && watches[1].ended(); }, std::chrono::seconds(120));
        for (int i = 0; i < 2; ++i) {
            ASSERT_TRUE(watches[i].finished && watches[i].failure.empty()) << "the page of " << labels[i] << " did not load: "
                                             << (watches[i].failure.empty() ? "no load event in time" : watches[i].failure)
                                             << " (address " << (webkit_web_view_get_uri(watches[i].view) ? webkit_web_view_get_uri(watches[i].view) : "none")
                                             << ", loading " << webkit_web_view_is_loading(watches[i].view) << ", progress "
                                             << webkit_web_view_get_estimated_load_progress(watches[i].view) << ", seen: "
                                             << (watches[i].seen.empty() ? "no event" : watches[i].seen) << ")";
            // The load event reaches this process before the page has run its scripts: the rest is
            // awaited in the page, on its own events.
            auto r = run_js(app->web_view(labels[i]), page_started_js, std::chrono::seconds(120));
            ASSERT_TRUE(r.ok) << r.error;
            ASSERT_EQ(r.value, true) << "the page of " << labels[i] << " loaded without its bridge";
        }
    }

    // Resolves once the document has loaded and the page has put its first content into #root;
    // answers whether the bridge is there.
    static constexpr const char* page_started_js = R"JS(
        if (document.readyState !== 'complete')
            await new Promise((resolve) => window.addEventListener('load', resolve, {once: true}));
        const root = document.getElementById('root');
        if (root && root.childElementCount === 0)
            await new Promise((resolve) => {
                const watch = new MutationObserver(() => {
                    if (root.childElementCount > 0) { watch.disconnect(); resolve(); }
                });
                watch.observe(root, {childList: true});
            });
        return !!window.__QUORVANE__;)JS";

    // A view's load as WebKit reports it: finished, or failed with WebKit's text.
    struct LoadWatch {
        WebKitWebView* view;
        bool finished {false};
        std::string failure;
        std::string seen;  // the load events and web process ends, in order
        void note(const std::string& what) { seen += (seen.empty() ? "" : ", ") + what; }
        static std::string event_name(WebKitLoadEvent event)
        {
            switch (event) {
            case WEBKIT_LOAD_STARTED: return "started";
            case WEBKIT_LOAD_REDIRECTED: return "redirected";
            case WEBKIT_LOAD_COMMITTED: return "committed";
            case WEBKIT_LOAD_FINISHED: return "finished";
            }
            return "event " + std::to_string(static_cast<int>(event));
        }
        gulong on_changed {0}, on_failed {0}, on_ended {0};

        explicit LoadWatch(WebKitWebView* v) : view(v)
        {
            on_changed = g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                                              auto* watch = static_cast<LoadWatch*>(self);
                                              watch->note(event_name(event));
                                              if (event == WEBKIT_LOAD_FINISHED) watch->finished = true;
                                          }),
                                          this);
            on_ended = g_signal_connect(view, "web-process-terminated",
                                        G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
                                            auto* watch = static_cast<LoadWatch*>(self);
                                            watch->note("web process ended (" + std::to_string(static_cast<int>(reason)) + ")");
                                        }),
                                        this);
            on_failed = g_signal_connect(view, "load-failed",
                                         G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer self) -> gboolean {
                                             static_cast<LoadWatch*>(self)->failure =
                                                 std::string(uri ? uri : "") + ": " + (error ? error->message : "unknown");
                                             return FALSE;
                                         }),
                                         this);
        }
        ~LoadWatch()
        {
            g_signal_handler_disconnect(view, on_changed);
            g_signal_handler_disconnect(view, on_failed);
            g_signal_handler_disconnect(view, on_ended);
        }
        LoadWatch(const LoadWatch&) = delete;
        LoadWatch& operator=(const LoadWatch&) = delete;
        // load-failed is followed by a finished load event: the failure decides.
        bool ended() const { return finished || !failure.empty(); }
    };

    ScriptResult js(const char* label, const std::string& body) { return run_js(app->web_view(label), body); }

    // invoke() through the page's bridge; the answer as {ok, contentType, text} or {ok, contentType, bytes}.
    Json invoke(const char* label, const std::string& command, const std::string& request_js, bool bytes_answer = false)
    {
        std::string body = "const r = await window.__QUORVANE__.invoke(" + Json(command).dump() + ", " + request_js +
            ");\nreturn {ok: r.ok, contentType: r.contentType, " +
            (bytes_answer ? "bytes: Array.from(new Uint8Array(r.body))}" : "text: new TextDecoder().decode(r.body)}") + ";";
        auto result = js(label, body);
        EXPECT_TRUE(result.ok) << result.error;
        return result.value;
    }
};

}  // namespace qv::test
