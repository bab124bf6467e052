#include "lib.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <pthread.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "build_config.h"
#include "audio/mod.h"
#include "commands.h"
#include "db/mod.h"
#include "hooks.h"
#include "http.h"
#include "language.h"
#include "log.h"
#include "paths.h"
#include "platform/linux/pulse_capture.h"
#include "recordings.h"
#include "retention.h"
#include "shell/shell_app.h"
#include "tray.h"
#include "update.h"

namespace qv {

namespace {

constexpr std::size_t config_thread_stack = 8 * 1024 * 1024;
int g_exit_code = 0;

[[noreturn]] void die(const std::string& message, int code = 1)
{
    std::fprintf(stderr, "%s\n", message.c_str());
    log::Logger::global().flush();
    std::exit(code);
}

// The two start-up failures that end the process at once, without the setup failure's message.
[[noreturn]] void abort_start(std::string_view what, const AppError& error)
{
    std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(what.size()), what.data(), error_message(error).c_str());
    log::Logger::global().flush();
    std::abort();
}

// The configuration is built on a thread with an 8 MiB stack: its tables are assembled on the stack.
AppContext build_context_on_thread()
{
    struct Job {
        AppContext context;
    } job;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, config_thread_stack);
    pthread_t thread;
    int rc = pthread_create(
        &thread, &attr,
        [](void* arg) -> void* {
            static_cast<Job*>(arg)->context = build_app_context();
            return nullptr;
        },
        &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) die(fmt::format("unable to create thread with 8MiB stack: {}", std::strerror(rc)));
    if (int joined = pthread_join(thread, nullptr); joined != 0)
        die(fmt::format("failed to join thread: {}", std::strerror(joined)));
    return std::move(job.context);
}

gboolean on_quit_signal(gpointer)
{
    log::info(log::app_target, "quit requested by signal");
    quit_app(0);
    return G_SOURCE_CONTINUE;
}

// Detached: starts the global shortcuts once; a failure is logged and never ends start-up.
void register_shortcuts_at_startup(App& app)
{
    app.spawn([&app] {
        if (auto registered = app.register_shortcuts(); !registered)
            log::error(log::app_target, "could not register the global shortcuts: {}", error_message(registered.error()));
    });
}

}  // namespace

void quit_app(int exit_code)
{
    g_exit_code = exit_code;
    if (gtk_main_level() > 0) gtk_main_quit();
}

Result<void> setup(shell::ShellApp& app)
{
    const auto& context = app.context();
    // 1-3. The data folder and the database file.
    auto data = data_dir(context.identifier, process_env());
    if (!data) return AppError::message("could not find a place to store data: " + error_message(data.error()));
    auto database_file = *data / db::database_file_name;
    log::info(log::app_target, "database: {}", database_file.string());

    // 4. The database, opened, migrated and repaired (which also sets the interface language) before
    //    anything reads it.
    auto pool = QV_TRY(db::open_database(database_file));

    // 5-6. The recordings folder beside the database file, without the files that no take names.
    auto recordings = QV_TRY(prepare_recordings_dir(*pool, database_file));
    log::info(log::app_target, "recordings: {}", recordings.string());

    // 7. The audio thread "quorvane-audio" over PulseAudio; without a thread the process ends at once.
    auto audio = platform::start_audio();
    if (!audio) abort_start("could not start the audio thread", audio.error());

    // 8. The shared HTTP client (user agent, 15 s to connect, 180 s a request); without it the process ends
    //    at once.
    auto http_client = HttpClient::create();
    if (!http_client) abort_start("could not build the HTTP client", http_client.error());

    // 9. AppState, registered before any window can send a command.
    auto state = std::make_unique<AppState>();
    state->recordings_dir = recordings;
    state->pool = pool;
    state->audio_commands = audio->commands;
    state->input_level = audio->input_level;
    state->http_client = *http_client;
    app.manage_state(std::move(state));

    // 10-11. Both windows, hidden, in the configuration's order; the main window's title.
    QV_TRY(app.build_windows());
    app.set_main_window_title();

    // 12. The retention sweep: now, then daily.
    retention_task(app);

    // 13-14. The tray, then its listener of the run's status.
    QV_TRY(app.build_tray());
    app.listen("quorvane://status", [&app](const Json& payload) { on_status_event(app, payload); });

    // 15. The global shortcuts (desktop sets the registration hook, see ShellHooks).
    register_shortcuts_at_startup(app);

    // 16. The main window, shown on every start.
    app.show_main_window();

    // 17. The update cycle: now, then every six hours.
    start_update_task(app);
    return {};
}

int run()
{
    // The logger first, so that every later step can log.
    auto logs = log_dir(build::identifier, process_env());
    if (!logs) die("error while running the application: " + error_message(logs.error()));
    if (auto configured = log::Logger::global().configure(log::app_config(*logs)); !configured)
        die("error while running the application: " + error_message(configured.error()));

    AppContext context = build_context_on_thread();

    // The desktop integration (XTest, XGrabKey, XInput2) is X11-only.
    gdk_set_allowed_backends("x11");
    if (!gtk_init_check(nullptr, nullptr))
        die("error while running the application: cannot open the X11 display");

    g_unix_signal_add(SIGTERM, on_quit_signal, nullptr);
    g_unix_signal_add(SIGINT, on_quit_signal, nullptr);

    shell::ShellOptions options;
    options.context = std::move(context);
    if (auto data = data_dir(options.context.identifier, process_env())) options.data_dir = *data;
    if (const char* cache = g_get_user_cache_dir()) options.cache_dir = std::filesystem::path(cache) / options.context.identifier;
    options.on_quit = quit_app;
    // Detached tasks may still hold the handle when the loop ends: it lives until the process does.
    auto* app = shell::ShellApp::create(std::move(options)).release();

    // The managed values that exist before the setup sequence, empty: the update state and the tray's
    // handles (the shortcut registry of the desktop code joins them when it lands); the updater facility.
    app->managed<Pending>();
    app->managed<TrayHandles>();
    configure_updater(*app, app->context().updater);
    auto& hooks = app->managed<ShellHooks>();
    hooks.set_ready_version([](App& app) { return app.managed<Pending>().ready(); });
    hooks.set_restart_for_update([](App& app) { restart_when_microphone_free(app); });
    hooks.set_capturing([](App& app) {
        const auto& level = app.state().input_level;
        return level && level->is_capturing();
    });
    register_all_commands(app->commands());

    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            if (auto done = setup(*static_cast<shell::ShellApp*>(data)); !done) {
                auto message = fmt::format("Failed to setup app: error encountered during setup hook: {}",
                                           error_message(done.error()));
                log::error(log::app_target, "{}", message);
                die(message);
            }
            return G_SOURCE_REMOVE;
        },
        app, nullptr);

    gtk_main();
    log::Logger::global().flush();
    std::fflush(nullptr);
    return g_exit_code;
}

}  // namespace qv
