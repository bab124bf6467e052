// The windows and their web views: how each is built, what their signals mean to us, when their
// pages load, and the main window's show and hide.
#include <algorithm>
#include <cstdlib>

#include "hooks.h"
#include "language.h"
#include "log.h"
#include "shell/bridge_script.h"
#include "shell/callback_guard.h"
#include "shell/first_show.h"
#include "shell/gobject_ref.h"
#include "shell/input_order.h"
#include "shell/ipc.h"
#include "shell/navigation_policy.h"
#include "shell/overlay_shape.h"
#include "shell/picture_cover.h"
#include "shell/rendering.h"
#include "shell/shell_app.h"

namespace qv::shell {

namespace {
constexpr std::string_view shell_target = "quorvane_lib::shell";

constexpr int max_reloads_before_shown = 3;

std::string window_page_address(const WindowDefinition& def)
{
    return fmt::format("{}/{}", app_origin, def.url);
}

using UserScriptRef = CountedRef<WebKitUserScript, &webkit_user_script_unref, &webkit_user_script_ref>;

// Adds a script that every top document of the view runs before its own.
void add_start_script(WebKitUserContentManager* content, const std::string& source)
{
    auto script = UserScriptRef::adopt(webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                              WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
    webkit_user_content_manager_add_script(content, script.get());
}

// The app, for the callbacks of the pages that wait for the main one; they may outlive it.
struct LaterPages {
    ShellApp* app;
    std::weak_ptr<void> alive;
};
}  // namespace

// What the signals of the windows and their views mean to us. Each is connected where its object is
// made, shielded (callback_guard.h); `self` is the ShellApp, `data` what the connection names.
struct WindowSignals {
    using Window = ShellApp::Window;

    // The main page finished a load: the pages that wait for it may load once the main window's first
    // show has put it on the screen.
    static void on_main_page_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data)
    {
        auto* later = static_cast<LaterPages*>(data);
        if (event != WEBKIT_LOAD_FINISHED || later->alive.expired()) return;
        GtkWindow* main_window = later->app->window("main");
        if (!main_window) return later->app->load_later_pages();
        after_first_show(GTK_WIDGET(main_window), [app = later->app, alive = later->alive] {
            if (!alive.expired()) app->load_later_pages();
        });
    }

    // The time limit of the pages that wait: they load now, whether the main page is on the screen or not.
    static gboolean on_later_pages_limit(gpointer data)
    {
        auto* later = static_cast<LaterPages*>(data);
        if (later->alive.expired()) return G_SOURCE_REMOVE;
        auto& windows = later->app->m_windows;
        later->app->m_later_pages_timer = 0;
        if (std::any_of(windows.begin(), windows.end(), [](const auto& w) { return !w->page_asked; }))
            log::warn(shell_target, "the main window's page was not on the screen in time; the other windows load theirs");
        later->app->load_later_pages();
        return G_SOURCE_REMOVE;
    }

    // WebKit asks whether a view may go somewhere: a navigation of any frame, a new window, or the
    // answer to a navigation. TRUE: decided here (refused); FALSE: WebKit goes on.
    static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer self)
    {
        auto* app = static_cast<ShellApp*>(self);
        if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
            // Navigation decisions cannot tell the top frame from the others; the answer
            // can. The top frame shows the app's page and nothing else.
            auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
            if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
            const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
            if (is_app_page_uri(uri)) return FALSE;
            log::warn(shell_target, "refused to navigate the window {} to {}", app->label_of(WEBKIT_WEB_VIEW(view)),
                      address_for_log(uri));
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
            // No window of the page's making; a link the user opens goes to the system's
            // browser, https only.
            webkit_policy_decision_ignore(decision);
            if (uri && webkit_navigation_action_is_user_gesture(action) && may_open_url(uri))
                if (auto opened = app->m_options.open_url(uri); !opened)
                    log::warn(shell_target, "{}", error_message(opened.error()));
            return TRUE;
        }
        // Decided here, before any request: the app's own pages, and for the frames the
        // pages of other origins the page's policy lets them show (the payment page).
        if (is_app_page_uri(uri)) return FALSE;
        auto frame_sources = frame_sources_of(app->m_options.context.content_security_policy);
        if (uri && matches_frame_source(frame_sources, uri)) return FALSE;
        log::warn(shell_target, "refused to load {} in the window {}", address_for_log(uri),
                  app->label_of(WEBKIT_WEB_VIEW(view)));
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }

    // A view's load went a step further; only its end is worth a line in the log.
    static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self)
    {
        if (event == WEBKIT_LOAD_FINISHED)
            log::debug(shell_target, "page loaded in the window {}", static_cast<ShellApp*>(self)->label_of(view));
    }

    // A view that has settled without a page, as on_loading_changed finds it.
    struct BlankCheck {
        Window* window;
        WebKitWebView* view;
        std::weak_ptr<void> alive;
    };

    // A view started or stopped loading. A load can end without a page and without a word from WebKit
    // (seen on busy machines, when the web process both windows share goes away unreported: the address
    // is gone, nothing loads, no failure and no ended process), and a cancelled or failed first load
    // leaves nothing to go back to: either way the window would stay blank for good. Once the view has
    // settled (checked on the next turn of the loop, when WebKit has updated its address), a view that
    // is not loading and shows no page loads its page again, a few times at most.
    // When it can go: once WebKitGTK always reports a web process that ends before its page commits, as
    // "web-process-terminated" or a failed load (no upstream bug is known; seen with 2.50 under load).
    // To check, drop this handler and run Windows.a_page_whose_web_process_ended_is_loaded_again and
    // Startup.a_web_process_that_dies_as_it_starts_does_not_end_the_program many times on a busy machine.
    static void on_loading_changed(WebKitWebView* view, GParamSpec*, gpointer data)
    {
        if (webkit_web_view_is_loading(view)) return;
        auto* w = static_cast<Window*>(data);
        g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, shield<&reload_if_blank>(), new BlankCheck {w, view, w->app_alive},
                        [](gpointer data) { delete static_cast<BlankCheck*>(data); });
    }

    static gboolean reload_if_blank(gpointer data)
    {
        auto* check = static_cast<BlankCheck*>(data);
        if (check->alive.expired()) return G_SOURCE_REMOVE;
        Window* w = check->window;
        WebKitWebView* view = check->view;
        if (w->view != view || webkit_web_view_is_loading(view)) return G_SOURCE_REMOVE;
        const char* uri = webkit_web_view_get_uri(view);
        bool shows_page = uri && *uri && webkit_back_forward_list_get_current_item(webkit_web_view_get_back_forward_list(view));
        if (shows_page) return G_SOURCE_REMOVE;
        if (w->reloads_before_shown >= max_reloads_before_shown) {
            log::error(shell_target, "the page of the window {} could not be loaded", w->definition.label);
            return G_SOURCE_REMOVE;
        }
        ++w->reloads_before_shown;
        log::warn(shell_target, "the page of the window {} stopped loading without a page; loading it again",
                  w->definition.label);
        webkit_web_view_load_uri(view, window_page_address(w->definition).c_str());
        return G_SOURCE_REMOVE;
    }

    // The page asks for a new view (window.open and the like): it gets none.
    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

    // The web process drawing a view ended: its page loads again.
    static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer self)
    {
        auto* app = static_cast<ShellApp*>(self);
        auto asked = std::find_if(app->m_windows.begin(), app->m_windows.end(),
                                  [view](const auto& w) { return w->view == view; });
        // A page not asked for yet loads when its turn comes.
        if (asked != app->m_windows.end() && !(*asked)->page_asked) return;
        log::error(shell_target, "the page of the window {} ended ({}); loading it again", app->label_of(view),
                   static_cast<int>(reason));
        // A reload only repeats a page that was shown: a web process that ended before its
        // first page committed leaves nothing to reload, and the window would stay blank.
        if (webkit_back_forward_list_get_current_item(webkit_web_view_get_back_forward_list(view)))
            webkit_web_view_reload(view);
        else
            webkit_web_view_load_uri(view, app->page_address(view).c_str());
    }

    // The user closes the main window: it only hides, and its page lives on.
    static gboolean on_main_window_delete(GtkWidget* widget, GdkEvent*, gpointer)
    {
        gtk_widget_hide(widget);
        return TRUE;
    }

    // A window is gone (at the app's end): its record no longer names it or its view.
    static void on_window_destroyed(GtkWidget*, gpointer data)
    {
        auto* w = static_cast<Window*>(data);
        w->window = nullptr;
        w->view = nullptr;
    }
};

Result<void> ShellApp::build_windows()
{
    for (const auto& definition : m_options.context.windows) QV_TRY(build_window(definition));
    load_later_pages_after_main();
    return {};
}

void ShellApp::load_page(Window& w)
{
    if (w.page_asked || !w.view) return;
    w.page_asked = true;
    webkit_web_view_load_uri(w.view, window_page_address(w.definition).c_str());
}

void ShellApp::load_later_pages()
{
    if (m_later_pages_timer) g_source_remove(m_later_pages_timer);
    m_later_pages_timer = 0;
    for (auto& w : m_windows) {
        if (w->page_asked) continue;
        log::debug(shell_target, "the window {} loads its page", w->definition.label);
        load_page(*w);
    }
}

// The pages that wait for the main one load once it has loaded and the main window's first show, if
// one waits, has put it on the screen (or was called off); at the latest after a time limit.
void ShellApp::load_later_pages_after_main()
{
    bool any = std::any_of(m_windows.begin(), m_windows.end(), [](const auto& w) { return !w->page_asked; });
    WebKitWebView* main = web_view("main");
    if (!any || !main) return;
    g_signal_connect_data(main, "load-changed", G_CALLBACK(shield<&WindowSignals::on_main_page_load_changed>()),
                          new LaterPages {this, m_alive},
                          [](gpointer data, GClosure*) { delete static_cast<LaterPages*>(data); }, GConnectFlags(0));
    m_later_pages_timer = g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(later_pages_limit.count()),
                                             shield<&WindowSignals::on_later_pages_limit>(), new LaterPages {this, m_alive},
                                             [](gpointer data) { delete static_cast<LaterPages*>(data); });
}

GtkWidget* ShellApp::make_view(const WindowDefinition& def)
{
    auto content = Ref<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
    auto self_update = updates_itself(m_options.context.updater) ? SelfUpdate::Yes : SelfUpdate::No;
    add_start_script(content.get(), bridge_script(def.label, self_update));
    auto settings = Ref<WebKitSettings>::adopt(webkit_settings_new());
    g_object_set(settings.get(), "javascript-can-open-windows-automatically", FALSE, "allow-file-access-from-file-urls",
                 FALSE, "allow-universal-access-from-file-urls", FALSE, "enable-developer-extras", FALSE, nullptr);
    use_rendering(settings.get(), m_software_rendering);
    // The page plays only its own sound (the microphone check's and the takes' recordings), but often
    // not straight from a click: the check plays when its timer ends it, or after awaiting the
    // recording. WebKit's default autoplay policy refuses such a play().
    auto policies = Ref<WebKitWebsitePolicies>::adopt(
        webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr));
    // The benchmarks' measuring mode: the main page walks History, its search and the calendar and
    // prints its timings to standard output. Only the benchmark programs set this variable.
    if (const char* visits = std::getenv("QUORVANE_MEASURE_PAGE"); visits && def.label == "main") {
        const char* word = std::getenv("QUORVANE_MEASURE_WORD");
        // Which walk: the whole one (visits), or "calendar-cold" (History opened once in its calendar layout).
        const char* walk = std::getenv("QUORVANE_MEASURE_WALK");
        auto flag = fmt::format("window.__QUORVANE_MEASURE__ = {{ visits: {}, word: {}, walk: {} }};", std::atoi(visits),
                                Json(word ? word : "needle").dump(-1, ' ', false, Json::error_handler_t::replace),
                                Json(walk ? walk : "visits").dump(-1, ' ', false, Json::error_handler_t::replace));
        add_start_script(content.get(), flag);
        g_object_set(settings.get(), "enable-write-console-messages-to-stdout", TRUE, nullptr);
    }
    // The overlay shares the main view's web process (related-view): one web process less in memory.
    // A related view is under automation exactly when the main view is (WebKit takes it from there).
    WebKitWebView* related = m_windows.empty() ? nullptr : m_windows.front()->view;
    return related ? GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager",
                                             content.get(), "settings", settings.get(), "website-policies",
                                             policies.get(), nullptr))
                   : GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", m_web_context.get(),
                                             "user-content-manager", content.get(), "settings", settings.get(),
                                             "website-policies", policies.get(), "is-controlled-by-automation",
                                             gboolean(m_options.automation), nullptr));
}

Result<void> ShellApp::build_window(const WindowDefinition& def)
{
    auto record = std::make_unique<Window>();
    record->definition = def;
    GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    if (!win) return AppError::shell(fmt::format("could not create the window {}", def.label));
    gtk_window_set_title(GTK_WINDOW(win), def.title.c_str());
    gtk_window_set_role(GTK_WINDOW(win), def.label.c_str());
    gtk_window_set_default_size(GTK_WINDOW(win), def.size.width, def.size.height);
    if (def.min_size) {
        GdkGeometry geometry {};
        geometry.min_width = def.min_size->width;
        geometry.min_height = def.min_size->height;
        gtk_window_set_geometry_hints(GTK_WINDOW(win), nullptr, &geometry, GDK_HINT_MIN_SIZE);
    }
    gtk_window_set_resizable(GTK_WINDOW(win), def.resizable);
    gtk_window_set_decorated(GTK_WINDOW(win), def.decorations);
    gtk_window_set_keep_above(GTK_WINDOW(win), def.always_on_top);
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(win), def.skip_taskbar);
    gtk_window_set_skip_pager_hint(GTK_WINDOW(win), def.skip_taskbar);
    gtk_window_set_accept_focus(GTK_WINDOW(win), def.focusable);
    gtk_window_set_focus_on_map(GTK_WINDOW(win), def.focus);
    if (def.transparent) {
        if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(win))) gtk_widget_set_visual(win, visual);
        gtk_widget_set_app_paintable(win, TRUE);
        shape_to_pill_while_not_composited(win);
    }

    GtkWidget* view = make_view(def);
    if (!view) {
        gtk_widget_destroy(win);
        return AppError::shell(fmt::format("could not create the web view of {}", def.label));
    }
    keep_input_order(WEBKIT_WEB_VIEW(view), webkit_web_view_get_user_content_manager(WEBKIT_WEB_VIEW(view)));
    if (def.transparent) {
        GdkRGBA clear {0, 0, 0, 0};
        webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &clear);
    }
    if (!def.resizable) gtk_widget_set_size_request(view, def.size.width, def.size.height);
    // A transparent window's page cannot erase the picture its view keeps while hidden (see
    // picture_cover.h): it gets a cover for its next show.
    if (def.transparent)
        gtk_container_add(GTK_CONTAINER(win), PictureCover::wrap(WEBKIT_WEB_VIEW(view)).container());
    else
        gtk_container_add(GTK_CONTAINER(win), view);
    gtk_widget_show(view);
    record->window = win;
    record->view = WEBKIT_WEB_VIEW(view);
    record->app_alive = m_alive;

    g_signal_connect(view, "decide-policy", G_CALLBACK(shield<&WindowSignals::on_decide_policy>()), this);
    g_signal_connect(view, "load-changed", G_CALLBACK(shield<&WindowSignals::on_load_changed>()), this);
    g_signal_connect(view, "notify::is-loading", G_CALLBACK(shield<&WindowSignals::on_loading_changed>()), record.get());
    g_signal_connect(view, "create", G_CALLBACK(shield<&WindowSignals::on_create>()), nullptr);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(shield<&WindowSignals::on_web_process_terminated>()),
                     this);
    if (def.label == "main")
        g_signal_connect(win, "delete-event", G_CALLBACK(shield<&WindowSignals::on_main_window_delete>()), nullptr);
    g_signal_connect(win, "destroy", G_CALLBACK(shield<&WindowSignals::on_window_destroyed>()), record.get());

    // Only the main window's page loads now, unless the window shows from the start (or there is no
    // main window); the others wait for it (build_windows).
    if (def.label == "main" || def.visible || !window("main")) load_page(*record);
    if (def.visible) gtk_widget_show(win);
    m_windows.push_back(std::move(record));
    return {};
}

GtkWindow* ShellApp::window(std::string_view label)
{
    for (auto& w : m_windows)
        if (w->definition.label == label && w->window) return GTK_WINDOW(w->window);
    return nullptr;
}

WebKitWebView* ShellApp::web_view(std::string_view label)
{
    for (auto& w : m_windows)
        if (w->definition.label == label) return w->view;
    return nullptr;
}

std::string ShellApp::page_address(WebKitWebView* view)
{
    for (auto& w : m_windows)
        if (view && w->view == view) return window_page_address(w->definition);
    return {};
}

std::string ShellApp::label_of(WebKitWebView* view)
{
    for (auto& w : m_windows)
        if (view && w->view == view) return w->definition.label;
    return {};
}

void ShellApp::show_main_window()
{
    (void)dispatch_to_main_thread([this] {
        if (GtkWindow* win = window("main")) {
            // The first show waits for the page's first frame (first_show.h), and leaves the focus
            // where the user went after the launch.
            show_when_drawn(GTK_WIDGET(win), web_view("main"), [this, win](guint32 user_time, Focus focus) {
                // The text of a dictation goes to the focused window: while one runs, the window the
                // user dictates into keeps the focus.
                if (focus == Focus::Take && dictation_running(*this)) {
                    log::info(shell_target, "the main window shows without the focus: a dictation is running");
                    focus = Focus::Leave;
                }
                // Mapped with a user time of 0: the window manager does not focus it either.
                if (focus == Focus::Leave) gtk_window_set_focus_on_map(win, FALSE);
                gtk_widget_show(GTK_WIDGET(win));
                gtk_window_deiconify(win);
                if (focus == Focus::Leave)
                    gtk_window_set_focus_on_map(win, TRUE);
                else
                    gtk_window_present_with_time(win, user_time);
            }, m_options.launch);
        }
    });
}

void ShellApp::hide_main_window()
{
    (void)dispatch_to_main_thread([this] {
        if (GtkWindow* win = window("main")) {
            cancel_first_show(GTK_WIDGET(win));
            gtk_widget_hide(GTK_WIDGET(win));
        }
    });
}

void ShellApp::set_main_window_title()
{
    std::string title = tr("Quorvane", "言舟");
    (void)dispatch_to_main_thread([this, title] {
        if (GtkWindow* win = window("main")) gtk_window_set_title(win, title.c_str());
    });
}

}  // namespace qv::shell
