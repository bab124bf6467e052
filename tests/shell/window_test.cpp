// Windows, events and the page's confinement, on the test's private X display.
#include <gtest/gtest.h>
#include <httplib.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "hooks.h"
#include "language.h"
#include "pipeline.h"
#include "shell/geometry.h"
#include "support/fake_credentials.h"
#include "tray.h"
#include "web_harness.h"

// Last: Xlib's macros (Status, None, ...) would clash with names above.
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>

namespace {

using qv::Json;
using qv::test::pump_until;
using qv::test::ShellHarness;

// The page collects what each event listener receives in window.__got.
constexpr const char* listen_all = R"JS(
    window.__got = [];
    for (const name of ['quorvane://status', 'quorvane://navigate', 'quorvane://data-changed'])
      window.__QUORVANE__.listen(name, (payload) => window.__got.push([name, payload]));
    window.__dropped = window.__QUORVANE__.listen('quorvane://data-changed', () => window.__got.push(['dropped']));
    window.__QUORVANE__.unlisten(window.__dropped);
    return true;)JS";

Json got(ShellHarness& h, const char* label)
{
    return h.js(label, "return window.__got;").value;
}

TEST(Events, reach_every_window_and_the_back_ends_listeners_and_navigate_only_main)
{
    ShellHarness h;
    h.build_and_load();
    ASSERT_TRUE(h.js("main", listen_all).ok);
    ASSERT_TRUE(h.js("overlay", listen_all).ok);
    std::vector<Json> heard;
    h.app->listen("quorvane://status", [&](const Json& payload) { heard.push_back(payload); });

    Json status = {{"stage", "recording"}, {"message", nullptr}, {"code", nullptr}};
    // From a worker, as the dictation run emits.
    std::thread([&] {
        h.app->emit("quorvane://status", status);
        qv::emit_data_changed(*h.app, "history");
        qv::emit_navigate(*h.app, "settings");
    }).join();

    Json both = Json::array({Json::array({"quorvane://status", status}), Json::array({"quorvane://data-changed", "history"})});
    Json main_expected = both;
    main_expected.push_back(Json::array({"quorvane://navigate", "settings"}));
    ASSERT_TRUE(pump_until([&] { return got(h, "main").size() == 3 && got(h, "overlay").size() == 2; }))
        << got(h, "main") << got(h, "overlay");
    // Compared without regard to key order: the page does not keep it.
    auto unordered = [](const Json& j) { return nlohmann::json::parse(j.dump()); };
    EXPECT_EQ(unordered(got(h, "main")), unordered(main_expected));
    EXPECT_EQ(unordered(got(h, "overlay")), unordered(both));
    EXPECT_EQ(heard, std::vector<Json> {status});
}

TEST(Events, reach_a_hidden_main_window)
{
    ShellHarness h;
    h.build_and_load();
    ASSERT_FALSE(gtk_widget_get_visible(GTK_WIDGET(h.app->window("main"))));
    ASSERT_TRUE(h.js("main", listen_all).ok);
    qv::emit_navigate(*h.app, "plans");
    ASSERT_TRUE(pump_until([&] { return got(h, "main").size() == 1; }));
    EXPECT_EQ(got(h, "main")[0], Json::array({"quorvane://navigate", "plans"}));
}

// A page of another origin, framed by ours, tries every way to call a command; then it reports.
constexpr const char* foreign_page = R"HTML(<!doctype html><html><body><script>
(async () => {
  const results = {};
  const target = 'quorvane://localhost/ipc/open_keyboard_settings';
  const attempt = async (name, fn) => {
    try { results[name] = await fn(); } catch (e) { results[name] = 'threw: ' + e; }
  };
  await attempt('bridge', () => typeof window.__QUORVANE__);
  await attempt('parentBridge', () => typeof window.parent.__QUORVANE__);
  await attempt('corsWithHeader', () => fetch(target, {method: 'POST', headers: {'X-Quorvane-Ipc': 'json',
      'Content-Type': 'application/json'}, body: '{}'}).then((r) => r.status));
  await attempt('noCors', () => fetch(target, {method: 'POST', mode: 'no-cors', headers: {'X-Quorvane-Ipc': 'json'},
      body: '{}'}).then((r) => r.type));
  await attempt('plainPost', () => fetch(target, {method: 'POST', body: '{}'}).then((r) => r.status));
  await attempt('xhr', () => new Promise((resolve) => {
    const x = new XMLHttpRequest();
    x.open('POST', target);
    x.setRequestHeader('X-Quorvane-Ipc', 'json');
    x.onload = () => resolve(x.status);
    x.onerror = () => resolve('error');
    x.send('{}');
  }));
  await attempt('form', () => new Promise((resolve) => {
    const frame = document.createElement('iframe');
    frame.name = 'sink';
    document.body.appendChild(frame);
    const form = document.createElement('form');
    form.method = 'POST';
    form.action = target;
    form.target = 'sink';
    document.body.appendChild(form);
    form.submit();
    setTimeout(() => resolve('submitted'), 500);
  }));
  await attempt('messageHandlers', () => typeof (window.webkit && window.webkit.messageHandlers));
  await fetch('/report', {method: 'POST', body: JSON.stringify(results)});
})();
</script></body></html>)HTML";

TEST(Security, a_framed_page_of_another_origin_reaches_no_command)
{
    httplib::Server server;
    std::mutex mutex;
    std::string report;
    server.Get("/frame.html", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(foreign_page, "text/html");
    });
    server.Post("/report", [&](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(mutex);
        report = req.body;
        res.set_content("ok", "text/plain");
    });
    int port = server.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { server.listen_after_bind(); });

    ShellHarness h([&](qv::AppContext& context) {
        // The payment provider stands in as this loopback server.
        context.content_security_policy += fmt::format(" http://127.0.0.1:{}", port);
    });
    std::atomic<int> calls {0};
    // A command that the page only calls when the user asks for it.
    h.app->commands().set_body("open_keyboard_settings", [&](qv::App&, const qv::CommandRequest&) -> qv::Result<qv::Reply> {
        ++calls;
        return qv::json_reply(nullptr);
    });
    h.build_and_load();
    auto framed = h.js("main", fmt::format(R"JS(
        const frame = document.createElement('iframe');
        frame.src = 'http://127.0.0.1:{}/frame.html';
        document.body.appendChild(frame);
        return true;)JS", port));
    ASSERT_TRUE(framed.ok) << framed.error;
    ASSERT_TRUE(pump_until([&] {
        std::lock_guard lock(mutex);
        return !report.empty();
    })) << "the framed page never reported";

    auto results = Json::parse(report);
    EXPECT_EQ(calls, 0) << "a framed page reached a command: " << results;
    EXPECT_EQ(results["bridge"], "undefined") << results;
    EXPECT_NE(results["corsWithHeader"], 200) << results;
    EXPECT_NE(results["plainPost"], 200) << results;
    EXPECT_NE(results["xhr"], 200) << results;

    // The app's own page still gets through.
    EXPECT_EQ(h.invoke("main", "open_keyboard_settings", "{json: {}}")["ok"], true);
    EXPECT_EQ(calls, 1);
    server.stop();
    serving.join();
}

// Page script tries to take either view away from the app's page: every try is refused before a request
// is made (the server elsewhere hears nothing), the page and its bridge stay, and no window opens. A frame
// the page's policy allows (the payment page, here a loopback server) still loads: it also tells when
// the tries before it have been decided.
TEST(Security, the_views_never_leave_the_apps_pages_and_no_window_opens)
{
    httplib::Server elsewhere;
    std::atomic<int> heard {0};
    elsewhere.set_pre_routing_handler([&](const httplib::Request&, httplib::Response& res) {
        ++heard;
        res.set_content("<html><body>elsewhere</body></html>", "text/html");
        return httplib::Server::HandlerResponse::Handled;
    });
    int elsewhere_port = elsewhere.bind_to_any_port("127.0.0.1");
    std::thread serving_elsewhere([&] { elsewhere.listen_after_bind(); });
    httplib::Server frames;
    std::mutex mutex;
    std::vector<std::string> framed;
    frames.Get("/frame", [&](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(mutex);
        framed.push_back(req.get_param_value("n"));
        res.set_content("<html><body>frame</body></html>", "text/html");
    });
    int frames_port = frames.bind_to_any_port("127.0.0.1");
    std::thread serving_frames([&] { frames.listen_after_bind(); });

    ShellHarness h([&](qv::AppContext& context) {
        // The payment provider stands in as this loopback server.
        context.content_security_policy += fmt::format(" http://127.0.0.1:{}", frames_port);
    });
    h.build_and_load();
    auto opened = h.js("main", "return window.open('https://example.com/') === null;");
    EXPECT_EQ(opened.value, true);
    const std::string away = fmt::format("http://127.0.0.1:{}/away?key=sk-secret", elsewhere_port);
    const std::string tries[] = {
        "location.href = " + Json(away).dump(),
        "location = 'about:blank'",
        "location.assign('data:text/html,<p>gone</p>')",
        "window.open(" + Json(away).dump() + ", '_self')",
        "const form = document.createElement('form'); form.method = 'post'; form.action = " + Json(away).dump() +
            "; document.body.append(form); form.submit()",
        "location.href = 'file:///etc/hostname'",
    };
    int sentinel = 0;
    for (const char* label : {"main", "overlay"}) {
        for (const auto& attempt : tries) {
            ASSERT_TRUE(h.js(label, attempt + "; return true;").ok) << attempt;
            auto n = std::to_string(++sentinel);
            ASSERT_TRUE(h.js(label, fmt::format(R"JS(
                const frame = document.createElement('iframe');
                frame.src = 'http://127.0.0.1:{}/frame?n={}';
                document.body.appendChild(frame);
                return true;)JS", frames_port, n)).ok);
            ASSERT_TRUE(pump_until([&] {
                std::lock_guard lock(mutex);
                return std::find(framed.begin(), framed.end(), n) != framed.end();
            })) << "the allowed frame never loaded after " << attempt << " in " << label;
            auto where = h.js(label, "return location.href;");
            EXPECT_TRUE(where.ok && where.value.is_string() && where.value.get<std::string>().starts_with("quorvane://localhost/"))
                << label << " after " << attempt << ": " << where.value << where.error;
            EXPECT_EQ(h.invoke(label, "app_version", "{json: {}}")["ok"], true) << label << " after " << attempt;
        }
    }
    EXPECT_EQ(heard, 0) << "a refused navigation reached the network";
    EXPECT_TRUE(h.opened_urls.empty());
    elsewhere.stop();
    frames.stop();
    serving_elsewhere.join();
    serving_frames.join();
}

TEST(Windows, closing_main_only_hides_it_and_keeps_the_page_state)
{
    ShellHarness h;
    h.build_and_load();
    GtkWindow* main = h.app->window("main");
    h.app->show_main_window();
    ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(main)) == TRUE; }));
    ASSERT_TRUE(h.js("main", "window.__kept = 42; return true;").ok);

    gtk_window_close(main);
    ASSERT_TRUE(pump_until([&] { return !gtk_widget_get_visible(GTK_WIDGET(main)); }));
    EXPECT_EQ(h.app->window("main"), main) << "the main window was destroyed";

    h.app->show_main_window();
    ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(main)) == TRUE; }));
    EXPECT_EQ(h.js("main", "return window.__kept;").value, 42);

    // The shell's hide_main_window command hides it too; hiding twice changes nothing.
    EXPECT_EQ(h.invoke("main", "hide_main_window", "{json: {}}")["ok"], true);
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(main)));
    h.app->hide_main_window();
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(main)));
}

// The main window as the X server and a window manager see it.
struct MainSeen {
    bool viewable {false};
    bool whole {false};   // not cut to any shape
    bool managed {false};  // left to a window manager: its frame, task-bar entry and focus
    bool operator==(const MainSeen&) const = default;
};

std::ostream& operator<<(std::ostream& out, const MainSeen& seen)
{
    return out << "{viewable " << seen.viewable << ", whole " << seen.whole << ", managed " << seen.managed << "}";
}

MainSeen main_seen(ShellHarness& h)
{
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(h.app->window("main")));
    if (!gdk_window) return {};
    Display* display = GDK_WINDOW_XDISPLAY(gdk_window);
    ::Window xid = GDK_WINDOW_XID(gdk_window);
    MainSeen seen;
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, xid, &attributes)) return {};
    seen.viewable = attributes.map_state == IsViewable;
    seen.managed = !attributes.override_redirect;
    Bool bounding_shaped = False, clip_shaped = False;
    int x, y;
    unsigned w, height;
    XShapeQueryExtents(display, xid, &bounding_shaped, &x, &y, &w, &height, &clip_shaped, &x, &y, &w, &height);
    seen.whole = !bounding_shaped;
    return seen;
}

// A page whose frames do not come (its animation frames are never served): its window waits, mapped and
// cut to nothing, for them.
constexpr const char* hold_frames = R"JS(
    window.__raf = window.requestAnimationFrame;
    window.__held = [];
    window.requestAnimationFrame = (callback) => window.__held.push(callback);
    return true;)JS";
constexpr const char* release_frames = R"JS(
    window.requestAnimationFrame = window.__raf;
    for (const callback of window.__held) requestAnimationFrame(callback);
    return true;)JS";
// A page whose content is taken out, then put back: its window waits, hidden, until it is back.
constexpr const char* take_content = R"JS(
    const root = document.getElementById('root');
    window.__kept = [...root.childNodes];
    root.replaceChildren();
    return true;)JS";
constexpr const char* give_content_back = "document.getElementById('root').replaceChildren(...window.__kept); return true;";
// A page that shows nothing: its window waits, hidden, for its content.
constexpr const char* show_nothing = "document.documentElement.style.visibility = 'hidden'; return true;";

// Shows the main window with its page's frames held, and waits until it is mapped but cut to nothing,
// as it is while its page has not drawn.
void show_covered(ShellHarness& h)
{
    ASSERT_TRUE(h.js("main", hold_frames).ok);
    h.app->show_main_window();
    ASSERT_TRUE(pump_until([&] { return main_seen(h) == MainSeen {true, false, false}; }, std::chrono::seconds(60)))
        << main_seen(h);
}

// However the first show goes (more shows, hides and closes on the way, a page that ends, never draws
// or never shows anything), it ends with the main window seen whole and in the window manager's hands; a hide on the way
// leaves it so, hidden.
TEST(Windows, every_show_of_the_main_window_ends_with_it_whole_and_managed)
{
    struct Case {
        const char* name;
        std::function<void(ShellHarness&)> steps;
    };
    const Case cases[] = {
        {"a show", [](ShellHarness& h) { h.app->show_main_window(); }},
        {"two shows",
         [](ShellHarness& h) {
             h.app->show_main_window();
             h.app->show_main_window();
         }},
        {"a hide before the page is ready, then a show",
         [](ShellHarness& h) {
             h.app->show_main_window();
             h.app->hide_main_window();
             h.app->show_main_window();
         }},
        {"a close while the page has not drawn, then a show",
         [](ShellHarness& h) {
             show_covered(h);
             gtk_window_close(h.app->window("main"));
             ASSERT_TRUE(pump_until([&] { return !gtk_widget_get_visible(GTK_WIDGET(h.app->window("main"))); }));
             EXPECT_EQ(main_seen(h), (MainSeen {false, true, true}));
             ASSERT_TRUE(h.js("main", release_frames).ok);
             h.app->show_main_window();
         }},
        {"the page's process ends before it drew",
         [](ShellHarness& h) {
             show_covered(h);
             webkit_web_view_terminate_web_process(h.app->web_view("main"));
         }},
        {"a page whose frames never come", show_covered},
        {"a page that never shows its content",
         [](ShellHarness& h) {
             ASSERT_TRUE(h.js("main", show_nothing).ok);
             h.app->show_main_window();
         }},
        {"a page whose content comes later",
         [](ShellHarness& h) {
             ASSERT_TRUE(h.js("main", take_content).ok);
             h.app->show_main_window();
             EXPECT_FALSE(pump_until([&] { return main_seen(h).viewable; }, std::chrono::seconds(2)))
                 << "the main window was mapped before its page had content";
             ASSERT_TRUE(h.js("main", give_content_back).ok);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ShellHarness h;
        h.build_and_load();
        c.steps(h);
        if (testing::Test::HasFatalFailure()) return;
        EXPECT_TRUE(pump_until([&] { return main_seen(h) == MainSeen {true, true, true}; }, std::chrono::seconds(60)))
            << main_seen(h);
    }
}

// Counts the loads of the app's page that finish in a view from now on.
struct FinishedLoads {
    WebKitWebView* view;
    int count {0};
    gulong handler;
    explicit FinishedLoads(WebKitWebView* v) : view(v)
    {
        handler = g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
                                       const char* uri = webkit_web_view_get_uri(view);
                                       if (event == WEBKIT_LOAD_FINISHED && uri && std::string_view(uri).starts_with("quorvane://localhost/"))
                                           ++static_cast<FinishedLoads*>(self)->count;
                                   }),
                                   this);
    }
    ~FinishedLoads() { g_signal_handler_disconnect(view, handler); }
    FinishedLoads(const FinishedLoads&) = delete;
    FinishedLoads& operator=(const FinishedLoads&) = delete;
};

// The web process of both windows ends (the overlay shares the main view's): each window's page comes
// back, whether the process ended before its first page had been shown or after the user had moved on
// in it.
TEST(Windows, a_page_whose_web_process_ended_is_loaded_again)
{
    ShellHarness h;
    ASSERT_TRUE(h.app->build_windows());
    {
        FinishedLoads main(h.app->web_view("main")), overlay(h.app->web_view("overlay"));
        // Before the first page committed: there is nothing a reload could repeat.
        webkit_web_view_terminate_web_process(h.app->web_view("main"));
        ASSERT_TRUE(pump_until([&] { return main.count > 0 && overlay.count > 0; }, std::chrono::seconds(120)))
            << "main loaded " << main.count << " times, the overlay " << overlay.count;
    }
    auto started = qv::test::run_js(h.app->web_view("main"), ShellHarness::page_started_js, std::chrono::seconds(120));
    ASSERT_TRUE(started.ok) << started.error;
    EXPECT_EQ(started.value, true);
    EXPECT_STREQ(webkit_web_view_get_uri(h.app->web_view("main")), "quorvane://localhost/index.html");
    EXPECT_STREQ(webkit_web_view_get_uri(h.app->web_view("overlay")), "quorvane://localhost/overlay.html");

    // After the page was shown and the user moved to another view of it: that view comes back.
    ASSERT_TRUE(h.js("main", "location.hash = '#/settings'; return location.href;").ok);
    {
        FinishedLoads main(h.app->web_view("main"));
        webkit_web_view_terminate_web_process(h.app->web_view("main"));
        ASSERT_TRUE(pump_until([&] { return main.count > 0; }, std::chrono::seconds(120)));
    }
    started = qv::test::run_js(h.app->web_view("main"), ShellHarness::page_started_js, std::chrono::seconds(120));
    ASSERT_TRUE(started.ok) << started.error;
    EXPECT_EQ(h.js("main", "return location.href;").value, "quorvane://localhost/index.html#/settings");
}

// A first load that ends before any page was shown (here: stopped as soon as it started, the first two
// times) leaves nothing to reload; the window's page is loaded again instead of staying blank.
TEST(Windows, a_first_load_that_ends_without_a_page_is_started_again)
{
    ShellHarness h;
    ASSERT_TRUE(h.app->build_windows());
    WebKitWebView* main_view = h.app->web_view("main");
    struct Stopper {
        int stops_left {2};
        int failures {0};
    } stopper;
    gulong started = g_signal_connect(main_view, "load-changed", G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
                                          auto* s = static_cast<Stopper*>(data);
                                          if (event == WEBKIT_LOAD_STARTED && s->stops_left > 0) {
                                              --s->stops_left;
                                              webkit_web_view_stop_loading(view);
                                          }
                                      }),
                                      &stopper);
    gulong failed = g_signal_connect(main_view, "load-failed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, char*, GError*, gpointer data) -> gboolean {
                                         ++static_cast<Stopper*>(data)->failures;
                                         return FALSE;
                                     }),
                                     &stopper);
    FinishedLoads main(main_view);
    bool loaded = pump_until([&] { return main.count > 0; }, std::chrono::seconds(120));
    g_signal_handler_disconnect(main_view, started);
    g_signal_handler_disconnect(main_view, failed);
    ASSERT_TRUE(loaded) << "the page never loaded after " << (2 - stopper.stops_left) << " stopped load(s) and "
                        << stopper.failures << " failure(s)";
    EXPECT_EQ(stopper.stops_left, 0);
    auto r = qv::test::run_js(main_view, ShellHarness::page_started_js, std::chrono::seconds(120));
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.value, true);
    EXPECT_STREQ(webkit_web_view_get_uri(main_view), "quorvane://localhost/index.html");
}

// The overlay's page shares the main page's web process, so it waits until the main window shows its
// page (or until the main page has loaded, when no show waits for it): until then the two pages would
// take turns in that process. A run that starts before then shows the overlay at once, with the run's
// status, which the page reads as it loads: nothing the run said meanwhile is lost.
TEST(Windows, the_overlay_loads_its_page_once_the_main_window_shows_its_own_or_at_once_for_a_run)
{
    enum class Loads { AfterMainShown, AfterMainLoaded, AtOnce };
    struct Case {
        const char* name;
        // Run in the same turn of the loop as the windows' building, as the setup sequence does.
        std::function<void(ShellHarness&)> steps;
        Loads loads;
    };
    const Case cases[] = {
        {"the main window shows", [](ShellHarness& h) { h.app->show_main_window(); }, Loads::AfterMainShown},
        {"no show of the main window", [](ShellHarness&) {}, Loads::AfterMainLoaded},
        {"the main window's show is called off before its page drew",
         [](ShellHarness& h) {
             h.app->show_main_window();
             h.app->hide_main_window();
         },
         Loads::AfterMainLoaded},
        {"a run starts at once",
         [](ShellHarness& h) {
             h.app->show_main_window();
             qv::emit_status(*h.app, {qv::Stage::Recording, {}, {}});
             h.app->show_overlay();
         },
         Loads::AtOnce},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ShellHarness h;
        // The page's first load reads the providers, whose keys live in the credential store (this
        // suite runs without a keyring).
        h.app->state().credentials = std::make_shared<qv::test::FakeCredentialStore>();
        auto built = h.app->build_windows();
        ASSERT_TRUE(built) << error_message(built.error());
        WebKitWebView* overlay = h.app->web_view("overlay");
        ASSERT_EQ(webkit_web_view_get_uri(overlay), nullptr) << "the overlay's page loads with the main one";
        FinishedLoads main_loads(h.app->web_view("main"));
        ShellHarness::LoadWatch overlay_load(overlay);
        // How the main window was when the overlay's page was asked for.
        struct Asked {
            ShellHarness* h;
            FinishedLoads* main_loads;
            bool asked {false};
            MainSeen main {};
            int main_loaded {0};
        } asked {&h, &main_loads, false, {}, 0};
        gulong handler = g_signal_connect(overlay, "notify::uri", G_CALLBACK(+[](WebKitWebView* view, GParamSpec*, gpointer data) {
                                              auto* asked = static_cast<Asked*>(data);
                                              if (asked->asked || !webkit_web_view_get_uri(view)) return;
                                              asked->asked = true;
                                              asked->main = main_seen(*asked->h);
                                              asked->main_loaded = asked->main_loads->count;
                                          }),
                                          &asked);
        c.steps(h);
        if (testing::Test::HasFatalFailure()) return;
        if (c.loads == Loads::AtOnce) {
            EXPECT_TRUE(asked.asked) << "the overlay was shown without its page";
            EXPECT_EQ(asked.main_loaded, 0);
        }
        ASSERT_TRUE(pump_until([&] { return asked.asked; }, std::chrono::seconds(60))) << "the overlay's page was never asked for";
        g_signal_handler_disconnect(overlay, handler);
        if (c.loads == Loads::AfterMainShown) {
            EXPECT_EQ(asked.main, (MainSeen {true, true, true}));
        }
        if (c.loads == Loads::AfterMainLoaded) {
            EXPECT_EQ(asked.main_loaded, 1);
            EXPECT_FALSE(asked.main.viewable);
        }
        const char* address = webkit_web_view_get_uri(overlay);
        EXPECT_EQ(address ? address : "", h.app->page_address(overlay));
        ASSERT_TRUE(pump_until([&] { return overlay_load.ended(); }, std::chrono::seconds(120)));
        ASSERT_TRUE(overlay_load.finished && overlay_load.failure.empty()) << overlay_load.failure << " " << overlay_load.seen;
        auto started = qv::test::run_js(overlay, ShellHarness::page_started_js, std::chrono::seconds(120));
        ASSERT_TRUE(started.ok) << started.error;
        EXPECT_EQ(started.value, true);
        if (c.loads == Loads::AtOnce) {
            auto pill = qv::test::run_js(overlay, R"JS(
                const recording = () => document.querySelector('[data-slot=overlay-pill][data-stage=recording]') !== null;
                if (!recording())
                    await new Promise((resolve) => {
                        const watch = new MutationObserver(() => { if (recording()) { watch.disconnect(); resolve(); } });
                        watch.observe(document, {subtree: true, childList: true, attributes: true});
                    });
                return true;)JS",
                                         std::chrono::seconds(60));
            EXPECT_TRUE(pill.ok) << "the overlay's pill never showed the run: " << pill.error;
            EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(h.app->window("overlay"))));
        }
    }
}

TEST(Windows, are_built_hidden_from_their_definitions_and_the_overlay_close_is_not_refused)
{
    ShellHarness h;
    h.build_and_load();
    GtkWindow* main = h.app->window("main");
    GtkWindow* overlay = h.app->window("overlay");
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(main)));
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(overlay)));
    EXPECT_TRUE(gtk_window_get_resizable(main));
    EXPECT_FALSE(gtk_window_get_resizable(overlay));
    EXPECT_FALSE(gtk_window_get_decorated(overlay));
    EXPECT_FALSE(gtk_window_get_accept_focus(overlay));
    EXPECT_TRUE(gtk_window_get_skip_taskbar_hint(overlay));
    GdkRGBA background;
    webkit_web_view_get_background_color(h.app->web_view("overlay"), &background);
    EXPECT_EQ(background.alpha, 0.0) << "the overlay's view draws a background of its own";
    EXPECT_EQ(gtk_widget_get_visual(GTK_WIDGET(overlay)), gdk_screen_get_rgba_visual(gdk_screen_get_default()));

    // The main window cannot be made smaller than 860 x 560.
    h.app->show_main_window();
    ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(main)) == TRUE; }));
    gtk_window_resize(main, 300, 200);
    int width = 0, height = 0;
    // The request is either clamped (860 x 560) or refused (the size stays); wait for the first.
    (void)pump_until([&] {
        gdk_window_get_geometry(gtk_widget_get_window(GTK_WIDGET(main)), nullptr, nullptr, &width, &height);
        return width == 860;
    }, std::chrono::seconds(5));
    EXPECT_GE(width, 860);
    EXPECT_GE(height, 560);

    h.app->show_overlay();
    ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(overlay)) == TRUE; }));
    int x = 0, y = 0;
    ASSERT_TRUE(pump_until([&] {
        gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(overlay)), &x, &y);
        return x != 0 || y != 0;
    }));
    // The private display is one 1280 x 1024 monitor at scale 1; the overlay is 320 x 76.
    EXPECT_EQ(x, 480);
    EXPECT_EQ(y, 1024 - 76 - 96);
    // The window hides once its page has drawn itself blank, so that it keeps no picture of this run.
    h.app->hide_overlay();
    ASSERT_TRUE(pump_until([&] { return !gtk_widget_get_visible(GTK_WIDGET(overlay)); }));
    auto away = "return document.documentElement.hasAttribute('data-window-away');";
    EXPECT_EQ(h.js("overlay", away).value, true);
    h.app->show_overlay();
    ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(overlay)) == TRUE; }));
    EXPECT_EQ(h.js("overlay", away).value, false);

    // A show while a hide waits for the blank frame keeps the window up; so does a page that draws
    // nothing for long not keep it up: the hide waits a bounded time. The page is held busy here.
    h.app->hide_overlay();
    h.app->show_overlay();
    ASSERT_TRUE(pump_until([&] { return h.js("overlay", away).value == false; }));
    EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(overlay)));
    webkit_web_view_evaluate_javascript(h.app->web_view("overlay"), "const end = Date.now() + 8000; while (Date.now() < end) {}",
                                        -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    h.app->hide_overlay();
    EXPECT_TRUE(pump_until([&] { return !gtk_widget_get_visible(GTK_WIDGET(overlay)); }, std::chrono::seconds(4)))
        << "a busy page kept the overlay on the screen";

    gtk_window_close(overlay);
    ASSERT_TRUE(pump_until([&] { return h.app->window("overlay") == nullptr; }));
}

// What the screen shows at a point of a window, as "rrggbb": read from the X server's screen, as a
// person sees it (no compositor here: the colour bits alone). Not through the window's own drawing
// surface, whose copy of the pixels in this process can lag behind what the server shows.
std::string screen_colour(GtkWindow* window, int x, int y)
{
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
    if (!gdk_window) return "none";
    int left = 0, top = 0;
    gdk_window_get_origin(gdk_window, &left, &top);
    Display* display = GDK_WINDOW_XDISPLAY(gdk_window);
    XImage* image = XGetImage(display, DefaultRootWindow(display), left + x, top + y, 1, 1, AllPlanes, ZPixmap);
    if (!image) return "none";
    auto colour = fmt::format("{:06x}", XGetPixel(image, 0, 0) & 0xffffff);
    XDestroyImage(image);
    return colour;
}

// The overlay's view keeps the last picture of a run while hidden; when the next run shows the window
// on a busy machine, the page's new frame comes after the window has mapped. The screen must never show
// the kept picture meanwhile: nothing at all (transparent, black here) until the new frame is there.
TEST(Windows, the_overlay_never_shows_the_picture_kept_from_before_it_hid)
{
    ShellHarness h;
    h.build_and_load();
    GtkWindow* overlay = h.app->window("overlay");
    h.app->show_overlay();
    ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(overlay)) == TRUE; }));
    auto paint = [&](const char* colour) {
        auto r = h.js("overlay", fmt::format(R"JS(
            let card = document.getElementById("card");
            if (!card) {{
                card = Object.assign(document.createElement("div"), {{ id: "card" }});
                card.style.cssText = "position: fixed; inset: 0";
                document.getElementById("root").append(card);
            }}
            card.style.background = "{}";
            return true;)JS", colour));
        ASSERT_TRUE(r.ok) << r.error;
    };
    paint("#ff0000");
    ASSERT_TRUE(pump_until([&] { return screen_colour(overlay, 160, 38) == "ff0000"; })) << screen_colour(overlay, 160, 38);
    h.app->hide_overlay();
    ASSERT_TRUE(pump_until([&] { return !gtk_widget_get_visible(GTK_WIDGET(overlay)); }));

    // The next run's look is set while the window is hidden, and the page is kept busy as the window
    // shows (a busy machine's late frame): what the window shows before the new frame is the question.
    paint("#00ff00");
    webkit_web_view_evaluate_javascript(h.app->web_view("overlay"), "const end = Date.now() + 600; while (Date.now() < end) {}",
                                        -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    h.app->show_overlay();
    std::vector<std::string> shown;
    bool fresh = pump_until([&] {
        if (!gtk_widget_get_mapped(GTK_WIDGET(overlay))) return false;
        auto colour = screen_colour(overlay, 160, 38);
        if (shown.empty() || shown.back() != colour) shown.push_back(colour);
        return colour == "00ff00";
    });
    auto seen = fmt::format("{}", fmt::join(shown, " "));
    ASSERT_TRUE(fresh) << "the new frame never showed; seen: " << seen;
    for (const auto& colour : shown)
        EXPECT_TRUE(colour == "000000" || colour == "00ff00") << "the window showed " << colour << "; seen: " << seen;
}

TEST(Windows, the_overlay_sits_centred_96_logical_pixels_above_the_bottom_of_its_monitor)
{
    struct Case {
        qv::shell::MonitorArea monitor;
        double scale, width, height;
        qv::shell::LogicalPoint expected;
    };
    const Case cases[] = {
        {{0, 0, 2880, 1800}, 2, 640, 152, {560, 728}},
        {{-1920, 0, 1920, 1080}, 1, 320, 76, {-1120, 908}},
    };
    for (const auto& c : cases) {
        auto at = qv::shell::overlay_position(c.monitor, c.scale, c.width, c.height);
        EXPECT_DOUBLE_EQ(at.x, c.expected.x);
        EXPECT_DOUBLE_EQ(at.y, c.expected.y);
    }
}

}  // namespace

namespace {

TEST(Shell, shortcut_registration_and_the_update_item_go_through_their_hooks)
{
    ShellHarness h;
    h.build_and_load();
    EXPECT_TRUE(h.app->register_shortcuts()) << "without a registration hook it succeeds doing nothing";
    auto& hooks = h.app->managed<qv::ShellHooks>();
    hooks.set_register_shortcuts([](qv::App&) -> qv::Result<void> { return qv::AppError::message("no settings"); });
    auto registered = h.app->register_shortcuts();
    ASSERT_FALSE(registered);
    EXPECT_EQ(qv::error_message(registered.error()), "no settings");

    // The real tray on this display (a status icon: no indicator host runs here).
    auto built = h.app->build_tray();
    ASSERT_TRUE(built) << qv::error_message(built.error());
    std::string version = "0.3.0";
    hooks.set_ready_version([&](qv::App&) { return std::optional<std::string>(version); });
    h.app->add_tray_update_item();
    version = "0.4.0";
    h.app->add_tray_update_item();
    auto& handles = h.app->managed<qv::TrayHandles>();
    std::lock_guard lock(handles.mutex);
    ASSERT_TRUE(handles.built);
    EXPECT_EQ(handles.built->update_version, "0.3.0");
}

}  // namespace

namespace {

TEST(Windows, the_main_title_follows_the_interface_language)
{
    ShellHarness h;
    h.build_and_load();
    qv::set_ui_language(qv::Language::Chinese);
    h.app->set_main_window_title();
    EXPECT_STREQ(gtk_window_get_title(h.app->window("main")), "言舟");
    qv::set_ui_language(qv::Language::English);
    // From another thread the change is carried out on the main thread.
    std::thread([&] { h.app->set_main_window_title(); }).join();
    ASSERT_TRUE(pump_until([&] { return std::string(gtk_window_get_title(h.app->window("main"))) == "Quorvane"; }));
}

}  // namespace
