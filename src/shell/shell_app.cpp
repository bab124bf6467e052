#include "shell/shell_app.h"

#include <gio/gio.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "hooks.h"
#include "language.h"
#include "log.h"
#include "shell/bridge_script.h"
#include "shell/input_order.h"
#include "shell/navigation_policy.h"
#include "shell/callback_guard.h"
#include "shell/first_show.h"
#include "shell/geometry.h"
#include "shell/ipc.h"
#include "shell/overlay_shape.h"
#include "shell/picture_cover.h"
#include "shell/rendering.h"
#include "shell/tray_gtk.h"
#include "shell/window_icon.h"
#include "tray.h"

namespace qv::shell {

namespace {
constexpr std::string_view shell_target = "quorvane_lib::shell";

std::string lower(std::string text)
{
    for (auto& c : text) c = static_cast<char>(g_ascii_tolower(c));
    return text;
}

std::optional<std::string> header(SoupMessageHeaders* headers, const char* name)
{
    if (!headers) return std::nullopt;
    const char* value = soup_message_headers_get_one(headers, name);
    if (!value) return std::nullopt;
    return std::string(value);
}

std::map<std::string, std::string> all_headers(SoupMessageHeaders* headers)
{
    std::map<std::string, std::string> out;
    if (!headers) return out;
    soup_message_headers_foreach(
        headers,
        [](const char* name, const char* value, gpointer data) {
            (*static_cast<std::map<std::string, std::string>*>(data))[lower(name)] = value;
        },
        &out);
    return out;
}

// At most `limit` bytes: what lies beyond is never needed to refuse the call.
std::string read_body(WebKitURISchemeRequest* request, std::size_t limit)
{
    std::string out;
    GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
    if (!stream) return out;
    char buffer[64 * 1024];
    while (out.size() < limit) {
        GError* error = nullptr;
        gssize n = g_input_stream_read(stream, buffer, std::min(sizeof buffer, limit - out.size()), nullptr, &error);
        if (n <= 0) {
            if (error) {
                log::warn(shell_target, "could not read an IPC request's body: {}", error->message);
                g_error_free(error);
            }
            break;
        }
        out.append(buffer, static_cast<std::size_t>(n));
    }
    g_object_unref(stream);
    return out;
}

// Ownership of the request stays with the caller.
void finish(WebKitURISchemeRequest* request, guint status, const std::string& content_type, const std::string& body,
            const std::vector<std::pair<std::string, std::string>>& extra_headers = {})
{
    GBytes* bytes = g_bytes_new(body.data(), body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
    webkit_uri_scheme_response_set_status(response, status, nullptr);
    webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_replace(headers, "Content-Type", content_type.c_str());
    for (const auto& [name, value] : extra_headers) soup_message_headers_replace(headers, name.c_str(), value.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

const std::vector<std::pair<std::string, std::string>> ipc_response_headers {{"Cache-Control", "no-store"}};

// Answers may carry text from outside (a command name from the address, a provider's words): bytes
// that are not UTF-8 become U+FFFD instead of making the dump throw.
std::string dump_outside_text(const Json& value)
{
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void answer(WebKitURISchemeRequest* request, Result<Reply> reply)
{
    if (!reply) {
        finish(request, 400, "application/json", dump_outside_text(error_to_ipc(std::move(reply).error())),
               ipc_response_headers);
        return;
    }
    if (auto* raw = std::get_if<RawBytes>(&*reply)) {
        finish(request, 200, "application/octet-stream", raw->data, ipc_response_headers);
        return;
    }
    if (auto* text = std::get_if<JsonText>(&*reply)) {
        finish(request, 200, "application/json", text->text, ipc_response_headers);
        return;
    }
    finish(request, 200, "application/json", dump_outside_text(std::get<Json>(*reply)), ipc_response_headers);
}

void refuse(WebKitURISchemeRequest* request, guint status, const std::string& text)
{
    finish(request, status, "application/json", dump_outside_text(Json(text)), ipc_response_headers);
}

constexpr int max_reloads_before_shown = 3;

std::string window_page_address(const WindowDefinition& def)
{
    return fmt::format("{}/{}", app_origin, def.url);
}

bool is_app_uri(const char* uri)
{
    if (!uri) return false;
    std::string_view text(uri);
    return text.starts_with("quorvane://localhost/");
}

// A document of the app: anything on its origin but the IPC endpoint.
bool is_app_page_uri(const char* uri)
{
    return is_app_uri(uri) && !std::string_view(uri).starts_with("quorvane://localhost/ipc/");
}

Result<void> default_open_url(const std::string& url)
{
    GError* error = nullptr;
    // The browser gets the user's environment, not what the app set for its own web processes.
    GAppLaunchContext* launch = g_app_launch_context_new();
    for (const auto& name : web_process_variables()) g_app_launch_context_unsetenv(launch, name.c_str());
    bool launched = g_app_info_launch_default_for_uri(url.c_str(), launch, &error);
    g_object_unref(launch);
    if (!launched) {
        std::string text = error ? error->message : "unknown error";
        g_clear_error(&error);
        return AppError::shell(fmt::format("could not open {}: {}", url, text));
    }
    return {};
}
}  // namespace

std::unique_ptr<ShellApp> ShellApp::create(ShellOptions options)
{
    return std::unique_ptr<ShellApp>(new ShellApp(std::move(options)));
}

namespace {
// Every window carries the application's class (WM_CLASS "quorvane", "Quorvane", which the desktop
// entry names as its StartupWMClass) and icon, so that a desktop draws the icon in title bars and task
// lists and counts the windows as the menu entry's. Both are read when a window is made.
void present_windows_as_the_application()
{
    if (!g_get_prgname()) g_set_prgname("quorvane");
    gdk_set_program_class(product_name);
    g_set_application_name(product_name);
    GdkPixbuf* icon = gdk_pixbuf_new_from_data(window_icon_rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, window_icon_size,
                                               window_icon_size, window_icon_size * 4, nullptr, nullptr);
    gtk_window_set_default_icon(icon);
    g_object_unref(icon);
}
}  // namespace

ShellApp::ShellApp(ShellOptions options) : m_options(std::move(options)), m_runtime(std::make_unique<Runtime>())
{
    m_software_rendering = choose_rendering();
    present_windows_as_the_application();
    if (!m_options.assets) m_options.assets = embedded_asset_lookup();
    if (!m_options.open_url) m_options.open_url = default_open_url;

    WebKitWebsiteDataManager* data;
    if (m_options.data_dir.empty()) {
        data = webkit_website_data_manager_new_ephemeral();
    } else {
        auto cache = m_options.cache_dir.empty() ? m_options.data_dir / "cache" : m_options.cache_dir;
        data = webkit_website_data_manager_new("base-data-directory", (m_options.data_dir / "webkit").c_str(),
                                               "base-cache-directory", (cache / "webkit").c_str(), nullptr);
    }
    m_web_context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    webkit_web_context_register_uri_scheme(m_web_context, std::string(app_scheme).c_str(), &ShellApp::on_scheme_request,
                                           this, nullptr);
    // A secure context for the page (clipboard, crypto); deliberately not CORS-enabled or local.
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(m_web_context),
                                                          std::string(app_scheme).c_str());
    if (m_software_rendering) log::info(shell_target, "no GPU render node: the windows draw their pages without OpenGL");
    if (m_options.automation) {
        webkit_web_context_set_automation_allowed(m_web_context, TRUE);
        g_signal_connect(m_web_context, "automation-started", G_CALLBACK(&ShellApp::on_automation_started), this);
        log::warn(shell_target, "automation is on: a WebDriver session may drive the windows");
    }
}

// A WebDriver session drives the windows the app already has: its first browsing context is the main
// window's view; the overlay's view is listed beside it, since both are built under automation.
void ShellApp::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self)
{
    log::info(shell_target, "a WebDriver session started");
    // The session's browserName and browserVersion.
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, product_name);
    unsigned major = 0, minor = 0, micro = 0;
    std::sscanf(app_version, "%u.%u.%u", &major, &minor, &micro);
    webkit_application_info_set_version(info, static_cast<guint64>(major), static_cast<guint64>(minor),
                                        static_cast<guint64>(micro));
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view",
                     G_CALLBACK(+[](WebKitAutomationSession*, gpointer self) -> WebKitWebView* {
                         auto* app = static_cast<ShellApp*>(self);
                         WebKitWebView* view = app->web_view("main");
                         log::info(shell_target, "the WebDriver session drives the main window");
                         if (GtkWindow* win = app->window("main")) gtk_window_present(win);
                         return view;
                     }),
                     self);
}

ShellApp::~ShellApp()
{
    if (m_later_pages_timer) g_source_remove(m_later_pages_timer);
    // The tasks still running may reach the runtime through the app while it ends.
    m_runtime->stop();
    m_runtime.reset();
    m_main.close();
    for (auto& w : m_windows)
        if (w->window) gtk_widget_destroy(w->window);
    m_windows.clear();
    if (m_web_context) g_object_unref(m_web_context);
}

void ShellApp::manage_state(std::unique_ptr<AppState> state)
{
    m_state = std::move(state);
}

AppState& ShellApp::state()
{
    if (!m_state) {
        std::fprintf(stderr, "the application state was used before the setup sequence made it\n");
        std::abort();
    }
    return *m_state;
}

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
    struct Later {
        ShellApp* app;
        std::weak_ptr<void> alive;
    };
    g_signal_connect_data(main, "load-changed",
                          G_CALLBACK(shield([](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                              auto* later = static_cast<Later*>(data);
                              if (event != WEBKIT_LOAD_FINISHED || later->alive.expired()) return;
                              GtkWindow* main_window = later->app->window("main");
                              if (!main_window) return later->app->load_later_pages();
                              after_first_show(GTK_WIDGET(main_window), [app = later->app, alive = later->alive] {
                                  if (!alive.expired()) app->load_later_pages();
                              });
                          })),
                          new Later {this, m_alive}, [](gpointer data, GClosure*) { delete static_cast<Later*>(data); },
                          GConnectFlags(0));
    m_later_pages_timer = g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(later_pages_limit.count()),
        shield([](gpointer data) -> gboolean {
            auto* later = static_cast<Later*>(data);
            if (later->alive.expired()) return G_SOURCE_REMOVE;
            auto& windows = later->app->m_windows;
            later->app->m_later_pages_timer = 0;
            if (std::any_of(windows.begin(), windows.end(), [](const auto& w) { return !w->page_asked; }))
                log::warn(shell_target, "the main window's page was not on the screen in time; the other windows load theirs");
            later->app->load_later_pages();
            return G_SOURCE_REMOVE;
        }),
        new Later {this, m_alive}, [](gpointer data) { delete static_cast<Later*>(data); });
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

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    auto self_update = updates_itself(m_options.context.updater) ? SelfUpdate::Yes : SelfUpdate::No;
    WebKitUserScript* script =
        webkit_user_script_new(bridge_script(def.label, self_update).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    WebKitSettings* settings = webkit_settings_new();
    g_object_set(settings, "javascript-can-open-windows-automatically", FALSE, "allow-file-access-from-file-urls", FALSE,
                 "allow-universal-access-from-file-urls", FALSE, "enable-developer-extras", FALSE, nullptr);
    use_rendering(settings, m_software_rendering);
    // The page plays only its own sound (the microphone check's and the takes' recordings), but often
    // not straight from a click: the check plays when its timer ends it, or after awaiting the
    // recording. WebKit's default autoplay policy refuses such a play().
    WebKitWebsitePolicies* policies = webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
    // The benchmarks' measuring mode: the main page walks History, its search and the calendar and
    // prints its timings to standard output. Only the benchmark programs set this variable.
    if (const char* visits = std::getenv("QUORVANE_MEASURE_PAGE"); visits && def.label == "main") {
        const char* word = std::getenv("QUORVANE_MEASURE_WORD");
        // Which walk: the whole one (visits), or "calendar-cold" (History opened once in its calendar layout).
        const char* walk = std::getenv("QUORVANE_MEASURE_WALK");
        auto flag = fmt::format("window.__QUORVANE_MEASURE__ = {{ visits: {}, word: {}, walk: {} }};", std::atoi(visits),
                                Json(word ? word : "needle").dump(-1, ' ', false, Json::error_handler_t::replace),
                                Json(walk ? walk : "visits").dump(-1, ' ', false, Json::error_handler_t::replace));
        WebKitUserScript* measure = webkit_user_script_new(flag.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                           WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, measure);
        webkit_user_script_unref(measure);
        g_object_set(settings, "enable-write-console-messages-to-stdout", TRUE, nullptr);
    }
    // The overlay shares the main view's web process (related-view): one web process less in memory.
    // A related view is under automation exactly when the main view is (WebKit takes it from there).
    WebKitWebView* related = m_windows.empty() ? nullptr : m_windows.front()->view;
    GtkWidget* view = related
        ? GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager", content,
                                  "settings", settings, "website-policies", policies, nullptr))
        : GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", m_web_context, "user-content-manager", content,
                                  "settings", settings, "website-policies", policies, "is-controlled-by-automation",
                                  gboolean(m_options.automation), nullptr));
    g_object_unref(policies);
    g_object_unref(content);
    g_object_unref(settings);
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

    g_signal_connect(view, "decide-policy",
                     G_CALLBACK(shield([](WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                    gpointer self) -> gboolean {
                         auto* app = static_cast<ShellApp*>(self);
                         if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
                             // Navigation decisions cannot tell the top frame from the others; the answer
                             // can. The top frame shows the app's page and nothing else.
                             auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
                             if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
                             const char* uri =
                                 webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
                             if (is_app_page_uri(uri)) return FALSE;
                             log::warn(shell_target, "refused to navigate the window {} to {}",
                                       app->label_of(WEBKIT_WEB_VIEW(view)), address_for_log(uri));
                             webkit_policy_decision_ignore(decision);
                             return TRUE;
                         }
                         auto* action = webkit_navigation_policy_decision_get_navigation_action(
                             WEBKIT_NAVIGATION_POLICY_DECISION(decision));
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
                     })),
                     this);
    g_signal_connect(view, "load-changed", G_CALLBACK(shield([](WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
                         if (event == WEBKIT_LOAD_FINISHED)
                             log::debug(shell_target, "page loaded in the window {}",
                                        static_cast<ShellApp*>(self)->label_of(view));
                     })),
                     this);
    // A load can end without a page and without a word from WebKit (seen on busy machines, when the
    // web process both windows share goes away unreported: the address is gone, nothing loads, no
    // failure and no ended process), and a cancelled or failed first load leaves nothing to go back
    // to: either way the window would stay blank for good. Once the view has settled (checked on the
    // next turn of the loop, when WebKit has updated its address), a view that is not loading and
    // shows no page loads its page again, a few times at most.
    g_signal_connect(view, "notify::is-loading", G_CALLBACK(shield([](WebKitWebView* view, GParamSpec*, gpointer data) {
                         if (webkit_web_view_is_loading(view)) return;
                         auto* w = static_cast<Window*>(data);
                         struct Check {
                             Window* window;
                             WebKitWebView* view;
                             std::weak_ptr<void> alive;
                         };
                         g_idle_add_full(
                             G_PRIORITY_DEFAULT_IDLE,
                             shield([](gpointer data) -> gboolean {
                                 auto* check = static_cast<Check*>(data);
                                 if (check->alive.expired()) return G_SOURCE_REMOVE;
                                 Window* w = check->window;
                                 WebKitWebView* view = check->view;
                                 if (w->view != view || webkit_web_view_is_loading(view)) return G_SOURCE_REMOVE;
                                 const char* uri = webkit_web_view_get_uri(view);
                                 bool shows_page =
                                     uri && *uri &&
                                     webkit_back_forward_list_get_current_item(webkit_web_view_get_back_forward_list(view));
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
                             }),
                             new Check {w, view, w->app_alive},
                             [](gpointer data) { delete static_cast<Check*>(data); });
                     })),
                     record.get());
    g_signal_connect(view, "create", G_CALLBACK(shield([](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                         return nullptr;
                     })),
                     nullptr);
    g_signal_connect(view, "web-process-terminated",
                     G_CALLBACK(shield([](WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer self) {
                         auto* app = static_cast<ShellApp*>(self);
                         auto asked = std::find_if(app->m_windows.begin(), app->m_windows.end(),
                                                   [view](const auto& w) { return w->view == view; });
                         // A page not asked for yet loads when its turn comes.
                         if (asked != app->m_windows.end() && !(*asked)->page_asked) return;
                         log::error(shell_target, "the page of the window {} ended ({}); loading it again",
                                    app->label_of(view), static_cast<int>(reason));
                         // A reload only repeats a page that was shown: a web process that ended before its
                         // first page committed leaves nothing to reload, and the window would stay blank.
                         if (webkit_back_forward_list_get_current_item(webkit_web_view_get_back_forward_list(view)))
                             webkit_web_view_reload(view);
                         else
                             webkit_web_view_load_uri(view, app->page_address(view).c_str());
                     })),
                     this);
    // Closing the main window only hides it; its page lives on.
    if (def.label == "main") {
        g_signal_connect(win, "delete-event", G_CALLBACK(shield([](GtkWidget* widget, GdkEvent*, gpointer) -> gboolean {
                             gtk_widget_hide(widget);
                             return TRUE;
                         })),
                         nullptr);
    }
    g_signal_connect(win, "destroy", G_CALLBACK(shield([](GtkWidget*, gpointer data) {
                         auto* w = static_cast<Window*>(data);
                         w->window = nullptr;
                         w->view = nullptr;
                     })),
                     record.get());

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

Result<void> ShellApp::build_tray()
{
    auto tray = GtkTray::create(*this, m_options.cache_dir);
    if (!tray) return std::move(tray).error();
    return qv::build_tray(*this, std::move(*tray));
}

// --- the quorvane:// scheme ---------------------------------------------------------------------

void ShellApp::on_scheme_request(WebKitURISchemeRequest* request, gpointer self)
{
    if (!shielded("the quorvane:// scheme handler", [&] { static_cast<ShellApp*>(self)->handle_request(request); }))
        shielded("the quorvane:// scheme handler", [&] { finish(request, 500, "application/json", "\"internal error\""); });
}

void ShellApp::handle_request(WebKitURISchemeRequest* request)
{
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const char* raw_path = webkit_uri_scheme_request_get_path(request);
    std::string path = raw_path ? raw_path : "/";
    if (!is_app_uri(uri)) {
        finish(request, 404, "text/plain; charset=utf-8", "not found");
        return;
    }
    if (path.starts_with(ipc_path)) {
        handle_ipc(request, path);
        return;
    }
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    if (method && std::string_view(method) != "GET" && std::string_view(method) != "HEAD") {
        finish(request, 405, "text/plain; charset=utf-8", "method not allowed");
        return;
    }
    auto asset = m_options.assets(path);
    if (!asset) {
        finish(request, 404, "text/plain; charset=utf-8", "not found");
        return;
    }
    std::vector<std::pair<std::string, std::string>> headers {{"X-Content-Type-Options", "nosniff"}};
    if (asset->content_type.starts_with("text/html"))
        headers.emplace_back("Content-Security-Policy", m_options.context.content_security_policy);
    finish(request, 200, asset->content_type, asset->bytes, headers);
}

void ShellApp::handle_ipc(WebKitURISchemeRequest* request, const std::string& path)
{
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    auto kind = header(headers, std::string(ipc_header).c_str());
    char* unescaped = g_uri_unescape_string(path.c_str() + ipc_path.size(), nullptr);
    std::string command = unescaped ? unescaped : "";
    g_free(unescaped);

    // Only the top documents of our own windows reach a command.
    std::string label = label_of(webkit_uri_scheme_request_get_web_view(request));
    auto refusal = ipc_refusal(method ? method : "GET", kind, header(headers, "Origin"));
    if (!refusal && label.empty()) refusal = "the request comes from no window of the app";
    if (refusal) {
        log::warn(shell_target, "refused a call of {}: {}", command, *refusal);
        refuse(request, 403, "IPC call refused");
        return;
    }

    auto call = decode_ipc_call(command, label, *kind, read_body(request, body_read_limit(*kind)), all_headers(headers));
    if (!call) {
        answer(request, std::move(call).error());
        return;
    }
    if (command.starts_with(shell_command_prefix)) {
        run_shell_operation(request, label, std::move(*call));
        return;
    }
    g_object_ref(request);
    Responder respond = [this, request](Result<Reply> reply) {
        auto shared = std::make_shared<Result<Reply>>(std::move(reply));
        auto delivered = dispatch_to_main_thread([request, shared] {
            answer(request, std::move(*shared));
            g_object_unref(request);
        });
        if (!delivered) log::warn(shell_target, "an answer could not reach the main thread");
    };
    if (!invoke_handler(*this, m_commands, std::move(*call), respond)) {
        answer(request, AppError::shell(command_not_found(command)));
        g_object_unref(request);
    }
}

bool ShellApp::granted(const std::string& window_label, std::string_view operation) const
{
    for (const auto& grants : m_options.context.permissions)
        if (grants.label == window_label)
            for (const auto& op : grants.operations)
                if (op == operation) return true;
    return false;
}

void ShellApp::run_shell_operation(WebKitURISchemeRequest* request, const std::string& window_label, CommandRequest call)
{
    std::string operation = call.command.substr(shell_command_prefix.size());
    if (!granted(window_label, operation)) {
        answer(request, AppError::shell(command_not_allowed(call.command)));
        return;
    }
    GtkWindow* win = window(window_label);
    if (operation == "open_url") {
        auto url = call.required<std::string>("url");
        if (!url) return answer(request, std::move(url).error());
        if (!may_open_url(*url))
            return answer(request, AppError::shell(fmt::format("only https addresses can be opened: {}", *url)));
        auto opened = m_options.open_url(*url);
        if (!opened) {
            // The page words this failure itself (no browser could open the address, shown for copying).
            log::warn(shell_target, "{}", error_message(opened.error()));
            return answer(request, std::move(opened).error());
        }
        return answer(request, Reply(Json(nullptr)));
    }
    if (operation == "start_dragging") {
        if (win) {
            GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default()));
            int x = 0, y = 0;
            gdk_device_get_position(pointer, nullptr, &x, &y);
            gtk_window_begin_move_drag(win, 1, x, y, GDK_CURRENT_TIME);
        }
        return answer(request, Reply(Json(nullptr)));
    }
    if (operation == "toggle_maximize") {
        if (win) {
            if (gtk_window_is_maximized(win))
                gtk_window_unmaximize(win);
            else
                gtk_window_maximize(win);
        }
        return answer(request, Reply(Json(nullptr)));
    }
    answer(request, AppError::shell(command_not_allowed(call.command)));
}

// --- events -------------------------------------------------------------------------------------

void ShellApp::deliver(Window& window, const std::string& script)
{
    if (window.view) webkit_web_view_evaluate_javascript(window.view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

void ShellApp::emit(std::string_view event, const Json& payload)
{
    auto script = event_script(event, payload);
    (void)dispatch_to_main_thread([this, script] {
        for (auto& w : m_windows) deliver(*w, script);
    });
    std::vector<std::function<void(const Json&)>> listeners;
    {
        std::lock_guard lock(m_listeners_mutex);
        auto [begin, end] = m_listeners.equal_range(event);
        for (auto it = begin; it != end; ++it) listeners.push_back(it->second);
    }
    for (auto& listener : listeners) listener(payload);
}

void ShellApp::emit_to(std::string_view window_label, std::string_view event, const Json& payload)
{
    auto script = event_script(event, payload);
    (void)dispatch_to_main_thread([this, label = std::string(window_label), script] {
        for (auto& w : m_windows)
            if (w->definition.label == label) deliver(*w, script);
    });
}

void ShellApp::listen(std::string_view event, std::function<void(const Json&)> listener)
{
    std::lock_guard lock(m_listeners_mutex);
    m_listeners.emplace(std::string(event), std::move(listener));
}

// --- runtime ------------------------------------------------------------------------------------

void ShellApp::spawn(std::function<void()> task) { m_runtime->spawn(std::move(task)); }
void ShellApp::spawn_blocking(std::function<void()> task) { m_runtime->spawn_blocking(std::move(task)); }
void ShellApp::run_after(std::chrono::milliseconds delay, std::function<void()> task)
{
    m_runtime->run_after(delay, std::move(task));
}
std::chrono::steady_clock::time_point ShellApp::now() { return Runtime::now(); }
Result<void> ShellApp::dispatch_to_main_thread(std::function<void()> task) { return m_main.dispatch(std::move(task)); }
Result<void> ShellApp::run_on_main_thread(std::function<void()> task, std::chrono::milliseconds limit)
{
    return m_main.run(std::move(task), limit);
}

// --- windows ------------------------------------------------------------------------------------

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

// The overlay's window draws nothing while it is hidden, and when it maps again its view first shows the
// last picture it kept: the end of the previous run ("failed", its waveform). So the view goes under its
// cover as the window hides (picture_cover.h), until it holds a new picture after the next show, at
// most `overlay_fresh_wait_ms`. Before the window hides, its page is also blanked (the attribute below
// hides the page's content) and the hide waits until the page has drawn that, at most
// `overlay_blank_wait_ms` (a page that draws no frames never keeps the pill on the screen): the next
// run's first frame then redraws the whole pill, not only what changed since the last run. Showing the
// window again takes the blank away; the new run's status reached the page before that, so its first
// frame is the new run's.
namespace {
constexpr guint overlay_blank_wait_ms = 1500;
constexpr std::chrono::milliseconds overlay_fresh_wait_ms {1000};
constexpr const char* overlay_blank_script = R"JS(
document.documentElement.setAttribute("data-window-away", "");
await new Promise((drawn) => requestAnimationFrame(() => requestAnimationFrame(drawn)));
)JS";
constexpr const char* overlay_unblank_script = R"JS(document.documentElement.removeAttribute("data-window-away");)JS";

// One pending hide of the overlay, finished by whichever comes first: the page's blank frame or the
// time limit. A newer show or hide changes the generation and makes it void.
struct OverlayHide {
    ShellApp* app;
    std::weak_ptr<void> app_alive;  // the answer may come after the app has gone
    std::uint64_t generation;

    void finish() const
    {
        if (!app_alive.expired()) app->finish_overlay_hide(generation);
    }
};
}  // namespace

void ShellApp::finish_overlay_hide(std::uint64_t generation)
{
    if (generation != m_overlay_generation) return;
    ++m_overlay_generation;
    GtkWindow* win = window("overlay");
    if (!win) return;
    if (auto* cover = PictureCover::of(gtk_bin_get_child(GTK_BIN(win)))) cover->cover();
    gtk_widget_hide(GTK_WIDGET(win));
}

void ShellApp::show_overlay()
{
    (void)dispatch_to_main_thread([this] {
        GtkWindow* win = window("overlay");
        if (!win) return;
        // A run started before the main window's page was on the screen: the overlay's page loads now.
        for (auto& w : m_windows)
            if (w->definition.label == "overlay" && !w->page_asked) {
                log::debug(shell_target, "the overlay is to show: it loads its page now");
                load_page(*w);
            }
        ++m_overlay_generation;  // a hide still waiting for its blank frame is off
        if (WebKitWebView* view = web_view("overlay"))
            webkit_web_view_evaluate_javascript(view, overlay_unblank_script, -1, nullptr, nullptr, nullptr, nullptr, nullptr);
        gtk_widget_realize(GTK_WIDGET(win));
        GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(win));
        GdkMonitor* monitor = gdk_window ? gdk_display_get_monitor_at_window(gdk_display_get_default(), gdk_window) : nullptr;
        if (monitor) {
            // GDK reports application (logical) pixels; the arithmetic is stated in physical ones.
            double scale = gdk_monitor_get_scale_factor(monitor);
            GdkRectangle area;
            gdk_monitor_get_geometry(monitor, &area);
            int width = 0, height = 0;
            gtk_window_get_size(win, &width, &height);
            auto at = overlay_position({area.x * scale, area.y * scale, area.width * scale, area.height * scale}, scale,
                                       width * scale, height * scale);
            gtk_window_move(win, static_cast<int>(at.x), static_cast<int>(at.y));
        }
        gtk_widget_show(GTK_WIDGET(win));
        if (auto* cover = PictureCover::of(gtk_bin_get_child(GTK_BIN(win)))) cover->uncover_on_new_picture(overlay_fresh_wait_ms);
    });
}

void ShellApp::hide_overlay()
{
    (void)dispatch_to_main_thread([this] {
        GtkWindow* win = window("overlay");
        if (!win) return;
        WebKitWebView* view = web_view("overlay");
        auto generation = ++m_overlay_generation;
        if (!view || !gtk_widget_get_visible(GTK_WIDGET(win))) {
            // Hidden already: it keeps the blank frame it drew when it hid.
            gtk_widget_hide(GTK_WIDGET(win));
            return;
        }
        auto hide = std::make_shared<OverlayHide>(OverlayHide {this, m_alive, generation});
        webkit_web_view_call_async_javascript_function(
            view, overlay_blank_script, -1, nullptr, nullptr, nullptr, nullptr,
            shield([](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<std::shared_ptr<OverlayHide>> hide(static_cast<std::shared_ptr<OverlayHide>*>(data));
                GError* error = nullptr;
                if (JSCValue* value =
                        webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error))
                    g_object_unref(value);
                if (error) {
                    log::warn(shell_target, "the overlay's page did not blank itself before hiding: {}", error->message);
                    g_error_free(error);
                }
                (*hide)->finish();
            }),
            new std::shared_ptr<OverlayHide>(hide));
        g_timeout_add_full(
            G_PRIORITY_DEFAULT, overlay_blank_wait_ms,
            shield([](gpointer data) -> gboolean {
                auto& hide = *static_cast<std::shared_ptr<OverlayHide>*>(data);
                hide->finish();
                return G_SOURCE_REMOVE;
            }),
            new std::shared_ptr<OverlayHide>(hide),
            [](gpointer data) { delete static_cast<std::shared_ptr<OverlayHide>*>(data); });
    });
}

void ShellApp::set_main_window_title()
{
    std::string title = tr("Quorvane", "言舟");
    (void)dispatch_to_main_thread([this, title] {
        if (GtkWindow* win = window("main")) gtk_window_set_title(win, title.c_str());
    });
}

// --- tray, shortcuts, quit ---------------------------------------------------------------------

void ShellApp::set_tray_icon(bool recording) { qv::set_tray_icon(*this, recording); }
void ShellApp::relabel_tray() { qv::relabel_tray(*this); }

void ShellApp::add_tray_update_item()
{
    auto ready_version = managed<ShellHooks>().ready_version();
    auto version = ready_version ? ready_version(*this) : std::nullopt;
    if (!version) {
        log::warn("quorvane_lib::tray", "could not add the update item to the tray: {}", "no version waits for a restart");
        return;
    }
    qv::add_update_item(*this, *version);
}

Result<void> ShellApp::register_shortcuts()
{
    auto hook = managed<ShellHooks>().register_shortcuts();
    return hook ? hook(*this) : Result<void> {};
}

void ShellApp::quit(int exit_code)
{
    (void)dispatch_to_main_thread([this, exit_code] {
        m_main.close();
        if (m_options.on_quit)
            m_options.on_quit(exit_code);
        else if (gtk_main_level() > 0)
            gtk_main_quit();
    });
}

std::shared_ptr<void> ShellApp::managed_value(std::type_index type, const std::function<std::shared_ptr<void>()>& make)
{
    std::lock_guard lock(m_managed_mutex);
    auto& slot = m_managed[type];
    if (!slot) slot = make();
    return slot;
}

}  // namespace qv::shell
