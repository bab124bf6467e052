// ShellApp: the running application on GTK 3 + WebKitGTK 4.1, the implementation of App. It owns the
// runtime, the windows with their web views, the quorvane:// scheme (the embedded page and the IPC
// transport), events, the tray and the managed values. Made and used on the GTK main thread.
// Its parts, one file each: shell_app.cpp (making and ending it, events, the runtime, the tray, quit),
// windows.cpp (building the windows and views, their signals, page loads, the main window's show and
// hide), overlay_window.cpp (the overlay's show and its blanked hide) and scheme_handler.cpp (the
// quorvane:// scheme: the page's files and the IPC calls).
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <typeindex>
#include <vector>

#include "app.h"
#include "commands.h"
#include "config.h"
#include "shell/assets.h"
#include "shell/first_show.h"
#include "shell/gobject_ref.h"
#include "shell/runtime.h"

namespace qv::shell {

struct ShellOptions {
    AppContext context;
    // Website data (the page's localStorage) and WebKit's cache; empty: kept in memory only.
    std::filesystem::path data_dir;
    std::filesystem::path cache_dir;
    AssetLookup assets;  // empty: the embedded page
    // Hands an https address to the system; empty: the desktop's default handler.
    std::function<Result<void>(const std::string& url)> open_url;
    // Ends the main loop; empty: gtk_main_quit.
    std::function<void(int exit_code)> on_quit;
    // Lets a WebDriver session (WebKitWebDriver, which starts the program with --automation) drive
    // the windows' views. Off: no view can be automated.
    bool automation = false;
    // Where the keyboard focus was at the launch, and when (first_show.h): noted before anything else.
    Launch launch;
};

class ShellApp final : public App {
public:
    static constexpr std::chrono::milliseconds later_pages_limit {15000};

    // After gtk_init, on the main thread.
    static std::unique_ptr<ShellApp> create(ShellOptions options);
    ~ShellApp() override;
    ShellApp(const ShellApp&) = delete;
    ShellApp& operator=(const ShellApp&) = delete;

    CommandTable& commands() { return m_commands; }
    const AppContext& context() const { return m_options.context; }

    // Registers AppState (once, in the setup sequence).
    void manage_state(std::unique_ptr<AppState> state);
    // Builds every window of the configuration, hidden, in order. The main window loads its page at
    // once; the others (the overlay) once the main window's page is on the screen, since until then
    // their pages would take turns with it in the web process they share. A window's page loads at
    // once when the window is to show, and at the latest after `later_pages_limit`.
    Result<void> build_windows();
    // Builds the tray icon and menu (GtkStatusIcon, or an app indicator where a host is running).
    Result<void> build_tray();

    GtkWindow* window(std::string_view label);
    WebKitWebView* web_view(std::string_view label);
    // The label of the window showing `view`; empty when it is none of ours.
    std::string label_of(WebKitWebView* view);
    // The address of the page `view` shows when its window is built; empty when it is none of ours.
    std::string page_address(WebKitWebView* view);

    // App
    AppState& state() override;
    // Whether the setup sequence has made the state (it has not after a failed start).
    bool has_state() const { return m_state != nullptr; }
    void emit(std::string_view event, const Json& payload) override;
    void emit_to(std::string_view window_label, std::string_view event, const Json& payload) override;
    void listen(std::string_view event, std::function<void(const Json& payload)> listener) override;
    void spawn(std::function<void()> task) override;
    void spawn_blocking(std::function<void()> task) override;
    void run_after(std::chrono::milliseconds delay, std::function<void()> task) override;
    std::chrono::steady_clock::time_point now() override;
    Result<void> dispatch_to_main_thread(std::function<void()> task) override;
    Result<void> run_on_main_thread(std::function<void()> task, std::chrono::milliseconds limit) override;
    void show_main_window() override;
    void hide_main_window() override;
    void show_overlay() override;
    void hide_overlay() override;
    // Hides the overlay window unless a newer show or hide came since `generation` was taken.
    void finish_overlay_hide(std::uint64_t generation);
    void set_main_window_title() override;
    void set_tray_icon(TrayIcon icon) override;
    void relabel_tray() override;
    void add_tray_update_item() override;
    Result<void> register_shortcuts() override;
    void quit(int exit_code) override;

protected:
    std::shared_ptr<void> managed_value(std::type_index type, const std::function<std::shared_ptr<void>()>& make) override;

private:
    struct Window {
        WindowDefinition definition;
        GtkWidget* window {nullptr};
        WebKitWebView* view {nullptr};
        int reloads_before_shown {0};  // loads started again because one ended without a page
        bool page_asked {false};        // its page has been asked to load
        std::weak_ptr<void> app_alive;  // the loop's callbacks may outlive the app
    };

    friend struct WindowSignals;  // windows.cpp: what the signals of the windows and views mean to us

    explicit ShellApp(ShellOptions options);
    // The view of a window to be built; null when WebKit could not make one.
    GtkWidget* make_view(const WindowDefinition& definition);
    Result<void> build_window(const WindowDefinition& definition);
    void deliver(Window& window, const std::string& script);
    void load_page(Window& window);
    void load_later_pages();
    void load_later_pages_after_main();

    static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
    static void on_automation_started(WebKitWebContext* context, WebKitAutomationSession* session, gpointer self);
    void handle_request(WebKitURISchemeRequest* request);
    void handle_ipc(WebKitURISchemeRequest* request, const std::string& path);
    void run_shell_operation(WebKitURISchemeRequest* request, const std::string& window_label, CommandRequest call);
    bool granted(const std::string& window_label, std::string_view operation) const;

    ShellOptions m_options;
    MainThread m_main;
    std::unique_ptr<Runtime> m_runtime;  // made first, ended first: its tasks may use the rest
    CommandTable m_commands;
    Ref<WebKitWebContext> m_web_context;
    bool m_software_rendering {false};
    std::vector<std::unique_ptr<Window>> m_windows;
    guint m_later_pages_timer {0};          // main thread only: the time limit of the pages that wait
    std::uint64_t m_overlay_generation {0};  // main thread only: each show or hide of the overlay counts
    std::shared_ptr<void> m_alive {std::make_shared<int>(0)};  // callbacks that may outlive the app check it
    std::unique_ptr<AppState> m_state;

    std::mutex m_listeners_mutex;
    std::multimap<std::string, std::function<void(const Json&)>, std::less<>> m_listeners;
    std::mutex m_managed_mutex;
    std::map<std::type_index, std::shared_ptr<void>> m_managed;
};

}  // namespace qv::shell
