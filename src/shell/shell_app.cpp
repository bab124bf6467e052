/*
 * Builds the application object and ties its parts together: the web context that serves the page,
 * the windows, the runtime's threads, the tray and the state. Work from other threads reaches GTK
 * through m_main, and events go to the pages as scripts run there, while listeners in the program
 * are called directly on the emitting thread. The constructor picks the way of drawing before it
 * makes the web context. The state must be handed over with manage_state before state() is called.
 * On the way down, the threads end before the windows and the context do.
 */
#include "shell/shell_app.h"

#include <gio/gio.h>

#include <cstdio>
#include <cstdlib>

#include "hooks.h"
#include "log.h"
#include "shell/bridge_script.h"
#include "shell/rendering.h"
#include "shell/tray_gtk.h"
#include "shell/window_icon.h"
#include "tray.h"

namespace qv::shell {

namespace {
constexpr std::string_view shell_target = "quorvane_lib::shell";

// Hands the address to the desktop's default program and reports a failure with GLib's own words.
// It does not check the address; run_shell_operation does that before it calls.
Result<void> default_open_url(const std::string& url)
{
    GError* error = nullptr;
    // The browser gets the user's environment, not what the app set for its own web processes.
    auto launch = Ref<GAppLaunchContext>::adopt(g_app_launch_context_new());
    // Changes only the environment of the launched program; this process and its web processes
    // keep theirs.
    for (const auto& name : web_process_variables()) g_app_launch_context_unsetenv(launch.get(), name.c_str());
    bool launched = g_app_info_launch_default_for_uri(url.c_str(), launch.get(), &error);
    if (!launched) {
        // Copied before g_clear_error frees the message.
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
    // A name that is already set, for example by GTK from the command line, is kept.
    if (!g_get_prgname()) g_set_prgname("quorvane");
    gdk_set_program_class(product_name);
    g_set_application_name(product_name);
    // The pixbuf refers to the pixels without copying them, so window_icon_rgba must outlive it. A
    // row is four bytes a pixel, for red, green, blue and alpha.
    auto icon = Ref<GdkPixbuf>::adopt(gdk_pixbuf_new_from_data(window_icon_rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                               window_icon_size, window_icon_size, window_icon_size * 4,
                                                               nullptr, nullptr));
    gtk_window_set_default_icon(icon.get());
}

// Where the page's website data (localStorage) and WebKit's cache are kept: in memory only without a
// data folder.
Ref<WebKitWebsiteDataManager> website_data(const ShellOptions& options)
{
    if (options.data_dir.empty()) return Ref<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new_ephemeral());
    // With data_dir "/d" and no cache_dir, the data goes to "/d/webkit" and the cache to
    // "/d/cache/webkit"; with cache_dir "/c" the cache goes to "/c/webkit".
    auto cache = options.cache_dir.empty() ? options.data_dir / "cache" : options.cache_dir;
    return Ref<WebKitWebsiteDataManager>::adopt(
        webkit_website_data_manager_new("base-data-directory", (options.data_dir / "webkit").c_str(),
                                        "base-cache-directory", (cache / "webkit").c_str(), nullptr));
}

using ApplicationInfoRef =
    CountedRef<WebKitApplicationInfo, &webkit_application_info_unref, &webkit_application_info_ref>;

// What a WebDriver session reports as its browserName and browserVersion.
ApplicationInfoRef automation_application_info()
{
    auto info = ApplicationInfoRef::adopt(webkit_application_info_new());
    webkit_application_info_set_name(info.get(), product_name);
    unsigned major = 0, minor = 0, micro = 0;
    // Reads as far as the text matches: "2.5.1-beta" gives 2, 5, 1, and "2.5" leaves micro at 0.
    std::sscanf(app_version, "%u.%u.%u", &major, &minor, &micro);
    webkit_application_info_set_version(info.get(), static_cast<guint64>(major), static_cast<guint64>(minor),
                                        static_cast<guint64>(micro));
    return info;
}

// The WebDriver session asks for the browsing context it starts in: the main window's view, brought
// to the front.
WebKitWebView* on_session_wants_view(WebKitAutomationSession*, gpointer self)
{
    auto* app = static_cast<ShellApp*>(self);
    WebKitWebView* view = app->web_view("main");
    log::info(shell_target, "the WebDriver session drives the main window");
    if (GtkWindow* win = app->window("main")) gtk_window_present(win);
    return view;
}
}  // namespace

ShellApp::ShellApp(ShellOptions options) : m_options(std::move(options)), m_runtime(std::make_unique<Runtime>())
{
    // Comes before the web context, because the web processes inherit the variables it sets.
    m_software_rendering = choose_rendering();
    present_windows_as_the_application();
    if (!m_options.assets) m_options.assets = embedded_asset_lookup();
    if (!m_options.open_url) m_options.open_url = default_open_url;

    // The context keeps its own reference to the data manager, so the temporary one may go at the
    // end of this statement.
    m_web_context = Ref<WebKitWebContext>::adopt(
        webkit_web_context_new_with_website_data_manager(website_data(m_options).get()));
    // Registered with a bare pointer to this object, so the context must not serve requests after
    // the app is gone; the destructor lets go of it last.
    webkit_web_context_register_uri_scheme(m_web_context.get(), std::string(app_scheme).c_str(),
                                           &ShellApp::on_scheme_request, this, nullptr);
    // A secure context for the page (clipboard, crypto); deliberately not CORS-enabled or local.
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(m_web_context.get()),
                                                          std::string(app_scheme).c_str());
    if (m_software_rendering) log::info(shell_target, "no GPU render node: the windows draw their pages without OpenGL");
    if (m_options.automation) {
        webkit_web_context_set_automation_allowed(m_web_context.get(), TRUE);
        g_signal_connect(m_web_context.get(), "automation-started", G_CALLBACK(&ShellApp::on_automation_started), this);
        log::warn(shell_target, "automation is on: a WebDriver session may drive the windows");
    }
}

// A WebDriver session drives the windows the app already has: its first browsing context is the main
// window's view; the overlay's view is listed beside it, since both are built under automation.
void ShellApp::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self)
{
    log::info(shell_target, "a WebDriver session started");
    webkit_automation_session_set_application_info(session, automation_application_info().get());
    g_signal_connect(session, "create-web-view", G_CALLBACK(&on_session_wants_view), self);
}

// Ends things in the order of who uses whom: first the timer that could call back, then the
// threads, then the windows, and last the context their views were made with. Tasks that are still
// finishing can queue work for the main thread until close().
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
    m_web_context.reset();
}

// Replaces any earlier state, which makes references from state() invalid.
void ShellApp::manage_state(std::unique_ptr<AppState> state)
{
    m_state = std::move(state);
}

// Aborts when there is no state yet, since a reference has no way to report that.
AppState& ShellApp::state()
{
    if (!m_state) {
        std::fprintf(stderr, "the application state was used before the setup sequence made it\n");
        std::abort();
    }
    return *m_state;
}

// The tray is made first and handed on only if that worked. The qv:: is needed: without it the
// name would find this member and not the free function.
Result<void> ShellApp::build_tray()
{
    auto tray = GtkTray::create(*this, m_options.cache_dir);
    if (!tray) return std::move(tray).error();
    return qv::build_tray(*this, std::move(*tray));
}

// --- events -------------------------------------------------------------------------------------

void ShellApp::deliver(Window& window, const std::string& script)
{
    // Skips a window that has no view. The script's result and errors are not collected, and -1
    // means the text ends at its null byte.
    if (window.view) webkit_web_view_evaluate_javascript(window.view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

// The script is made before the hand-off, because the payload may be gone when the main thread
// gets to it. From another thread, listeners may therefore run before the pages have the event.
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
    // Called from a copy and without the lock, so a listener may itself call listen or emit.
    for (auto& listener : listeners) listener(payload);
}

// Reaches only the pages of windows with this label; listeners in the program are not called, and
// an unknown label is passed over in silence.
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

// --- tray, shortcuts, quit ---------------------------------------------------------------------

void ShellApp::set_tray_icon(TrayIcon icon) { qv::set_tray_icon(*this, icon); }
void ShellApp::relabel_tray() { qv::relabel_tray(*this); }

// Both a missing hook and a hook without a version end in the same warning, and the tray stays as
// it is.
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

// Without a hook there is nothing to register, which counts as success.
Result<void> ShellApp::register_shortcuts()
{
    auto hook = managed<ShellHooks>().register_shortcuts();
    return hook ? hook(*this) : Result<void> {};
}

// May be called from any thread. Closing the queue first makes later dispatches from other threads
// fail instead of waiting for a loop that is ending; tasks already queued are not removed. Without
// on_quit, gtk_main_quit is called only inside a running loop.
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

// Holds one value per type, made on first use. The lock is held while `make` runs, so two threads
// asking at once get the same object. If `make` returns null, the slot stays empty and the next
// call tries again.
std::shared_ptr<void> ShellApp::managed_value(std::type_index type, const std::function<std::shared_ptr<void>()>& make)
{
    std::lock_guard lock(m_managed_mutex);
    auto& slot = m_managed[type];
    if (!slot) slot = make();
    return slot;
}

}  // namespace qv::shell
