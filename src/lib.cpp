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
#include "db/open.h"
#include "desktop.h"
#include "hooks.h"
#include "http.h"
#include "language.h"
#include "log.h"
#include "paths.h"
#include "pipeline.h"
#include "platform/linux/heap.h"
#include "platform/linux/linux_desktop.h"
#include "platform/linux/pulse_capture.h"
#include "platform/linux/secret_store.h"
#include "recordings.h"
#include "recordings_startup.h"
#include "retention.h"
#include "shortcuts.h"
#include "shell/callback_guard.h"
#include "shell/launch_failure.h"
#include "shell/shell_app.h"
#include "shell/single_instance.h"
#include "shell/startup_dialog.h"
#include "startup_failure.h"
#include "tray.h"
#include "update/mod.h"
#include "update/restart.h"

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
    std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(what.size()), what.data(), error_detail(error).c_str());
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
    // During a failed start the message box runs a loop of its own: closing it ends the process (status 1).
    if (shell::close_startup_failure()) return G_SOURCE_CONTINUE;
    quit_app(0);
    return G_SOURCE_CONTINUE;
}

// The setup sequence failed: the message on standard error and in the log, then the same failure in
// words the user can act on, in a message box; the process ends once it is closed.
[[noreturn]] void fail_setup(const shell::ShellApp& app, const AppError& error)
{
    auto message = fmt::format("Failed to setup app: error encountered during setup hook: {}", error_detail(error));
    log::error(log::app_target, "{}", message);
    std::fprintf(stderr, "%s\n", message.c_str());

    StartupFacts facts {sqlite_code_of(error), std::nullopt};
    std::filesystem::path database_file;
    if (auto data = data_dir(app.context().identifier, process_env())) {
        database_file = *data / db::database_file_name;
        facts.folder_errno = probe_folder_write(*data);
    }
    auto text = startup_failure_text(classify_startup_failure(facts), database_file, error);
    log::error(log::app_target, "start-up failure shown to the user: {} {}", text.sentence, text.detail);
    shell::show_startup_failure(text);
    log::Logger::global().flush();
    std::exit(1);
}

// The dictation run as the shortcuts, the tray and the restart reach it.
void connect_dictation(App& app)
{
    auto& control = app.managed<RunControl>();
    control.start_run = [](App& app) { return start_run(app); };
    control.finish_run = [](App& app) { return finish_run(app); };
    control.cancel_run = [](App& app) -> Result<void> {
        cancel_run(app);
        return {};
    };
    control.toggle_run = [](App& app) { return toggle_run(app); };

    auto& hooks = app.managed<ShellHooks>();
    hooks.set_toggle_run([](App& app) { return toggle_run(app); });
    hooks.set_register_shortcuts([](App& app) { return register_shortcuts(app); });
    hooks.set_dictation_running([](App& app) {
        auto stage = current_status(app).stage;
        return stage == Stage::Recording || stage == Stage::Transcribing;
    });

    // Before the program is replaced: no grab survives in the X server, no capture keeps the microphone.
    auto& restart = app.managed<RestartSequence>();
    restart.add(RestartStep::UngrabShortcuts, [&app] {
        if (auto& hotkeys = desktop_services(app).hotkeys) {
            if (auto released = hotkeys->unregister_all(); !released)
                log::warn("quorvane_lib::shortcuts", "could not release the shortcuts: {}", error_message(released.error()));
        }
    });
    restart.add(RestartStep::StopAudio, [&app] {
        if (auto stopped = audio::cancel_capture(app.state().audio_commands); !stopped)
            log::warn("quorvane_lib::audio", "could not stop the capture: {}", error_message(stopped.error()));
    });
}

}  // namespace

void quit_app(int exit_code)
{
    g_exit_code = exit_code;
    if (gtk_main_level() > 0) gtk_main_quit();
}

// Seconds from the setup to a start that has settled: the page drawn, its idle fetches done.
constexpr unsigned start_settled_s = 5;
// Database connections left open once the start has settled.
constexpr std::size_t idle_connections_at_rest = 1;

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

    // 5-6. The recordings folder beside the database file, listed before any run can write there; what
    //      it holds for no take is dealt with once the window is up (step 16).
    auto survey = QV_TRY(open_recordings_dir(*pool, database_file));
    auto recordings = survey.dir;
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
    // Provider keys and the session token live in the Secret Service, never in the database.
    state->credentials = platform::make_secret_store();
    app.manage_state(std::move(state));

    // 10-11. Both windows, hidden, in the configuration's order; the main window's title.
    QV_TRY(app.build_windows());
    app.set_main_window_title();

    // 12. The retention sweep: now, then daily.
    retention_task(app);

    // 13-14. The tray, then its listener of the run's status.
    QV_TRY(app.build_tray());
    app.listen("quorvane://status", [&app](const Json& payload) { on_status_event(app, payload); });

    // 15. The global shortcuts, registered in the background; a refused shortcut is only logged.
    app.spawn([&app] { register_shortcuts_at_startup(app); });

    // 16. The main window, shown on every start.
    app.show_main_window();
    // The files of deleted takes, the recordings of interrupted runs and the orphans, in the background:
    // thousands of recordings must not hold the window back, and a quit ends it at once.
    start_recordings_tidy(app, std::move(survey));

    // 17. The update cycle: now, then every six hours.
    start_update_task(app);

    // What the start allocated and freed (the page's files as served, the first reads) stays counted
    // against the window at rest until the heap hands it back: once the page has drawn and fetched
    // what it fetches when idle. The page's first fetches run in parallel and leave a database
    // connection open for each (a copy of the schema and a page cache apiece, about 60 kB with an
    // empty history, up to SQLite's 2 MB cache with a long one): one stays for the next read.
    g_timeout_add_seconds(
        start_settled_s,
        shell::shield([](gpointer data) -> gboolean {
            auto& app = *static_cast<shell::ShellApp*>(data);
            if (app.has_state() && app.state().pool) app.state().pool->close_idle(idle_connections_at_rest);
            platform::release_free_heap();
            return G_SOURCE_REMOVE;
        }),
        &app);
    return {};
}

int run(int argc, char** argv)
{
    // Where the user is at the launch: a window they go to while the app starts keeps the keyboard.
    auto launch = shell::note_launch();
    // WebKit ends the program when a web process dies as it starts: it starts again instead.
    shell::start_again_when_a_web_process_dies_at_launch();
    // Until the stored settings are read, texts (a failed start's above all) follow the system's language.
    apply_language_setting("system");

    bool automation = false;
    for (int i = 1; i < argc; ++i)
        if (std::string_view(argv[i]) == "--automation") automation = true;

    // One Quorvane per session: a later launch shows the running one's main window and leaves before it
    // touches the log file or the database. A run under WebDriver is the driver's own and claims nothing.
    auto instance = automation ? shell::SingleInstance::unclaimed("a WebDriver session drives this run")
                               : shell::SingleInstance::claim(build::identifier);
    if (instance->role() == shell::SingleInstance::Role::Second) {
        log::info(log::app_target, "Quorvane is already running: its main window was shown");
        return 0;
    }
    if (instance->role() == shell::SingleInstance::Role::Unreached) {
        log::error(log::app_target, "Quorvane is already running but did not answer: {}", instance->reason());
        return 1;
    }

    // The logger first, so that every later step can log. Without its file the app runs on, logging to
    // standard output alone.
    auto logs = log_dir(build::identifier, process_env());
    auto configured = logs ? log::Logger::global().configure(log::app_config(*logs)) : Result<void>(logs.error());
    if (!configured) {
        (void)log::Logger::global().configure(log::app_config({}));
        log::warn(log::app_target, "could not open the log file, logging to standard output only: {}",
                  error_message(configured.error()));
    }
    log::info(log::app_target, "{} {} starting", product_name, app_version);
    if (instance->role() == shell::SingleInstance::Role::Alone)
        log::warn(log::app_target, "later launches will start further instances: {}", instance->reason());

    AppContext context = build_context_on_thread();

    // The desktop integration (XTest, XGrabKey, XInput2) is X11-only.
    gdk_set_allowed_backends("x11");
    if (!gtk_init_check(nullptr, nullptr))
        die("error while running the application: cannot open the X11 display");

    auto on_quit = shell::shield([](gpointer data) { return on_quit_signal(data); });
    g_unix_signal_add(SIGTERM, on_quit, nullptr);
    g_unix_signal_add(SIGINT, on_quit, nullptr);

    shell::ShellOptions options;
    options.context = std::move(context);
    if (auto data = data_dir(options.context.identifier, process_env())) options.data_dir = *data;
    if (const char* cache = g_get_user_cache_dir()) options.cache_dir = std::filesystem::path(cache) / options.context.identifier;
    options.on_quit = quit_app;
    options.automation = automation;
    options.launch = launch;
    // Detached tasks may still hold the handle when the loop ends: it lives until the process does.
    auto* app = shell::ShellApp::create(std::move(options)).release();
    instance->on_activate([app] { app->show_main_window(); });
    (void)instance.release();  // answers later launches for as long as the process runs

    // The facilities: the X11 desktop layer (clipboard, keystrokes, hot keys delivering to the shortcut
    // handler, the raw key listener, the file manager), then the managed values in their empty state.
    install_linux_desktop(*app);
    app->managed<Registry>();
    app->managed<TrayHandles>();
    app->managed<Pending>();
    configure_updater(*app, app->context().updater);
    auto& hooks = app->managed<ShellHooks>();
    hooks.set_ready_version([](App& app) { return app.managed<Pending>().ready(); });
    hooks.set_restart_for_update([](App& app) { restart_when_microphone_free(app); });
    hooks.set_capturing([](App& app) {
        const auto& level = app.state().input_level;
        return level && level->is_capturing();
    });
    connect_dictation(*app);
    register_all_commands(app->commands());

    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        shell::shield([](gpointer data) -> gboolean {
            auto& app = *static_cast<shell::ShellApp*>(data);
            Result<void> done = AppError::shell("the setup sequence ended with an exception");
            shell::shielded("the setup sequence", [&] { done = setup(app); });
            if (!done) fail_setup(app, done.error());
            return G_SOURCE_REMOVE;
        }),
        app, nullptr);

    gtk_main();
    // The recordings' tidying ends between two files; what it stored stays.
    if (app->has_state() && !end_recordings_tidy(*app, std::chrono::seconds(2)))
        log::warn(log::app_target, "the recordings folder was still being tidied as Quorvane ended");
    // The database's connections are closed before the process ends, so that SQLite folds its
    // write-ahead log into the file: a copy of the file alone then holds the whole history.
    if (app->has_state() && app->state().pool) app->state().pool->close(std::chrono::seconds(3));
    log::Logger::global().flush();
    std::fflush(nullptr);
    return g_exit_code;
}

}  // namespace qv
