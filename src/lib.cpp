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
#include "language.h"
#include "log.h"
#include "paths.h"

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

}  // namespace

void quit_app(int exit_code)
{
    g_exit_code = exit_code;
    if (gtk_main_level() > 0) gtk_main_quit();
}

Result<void> setup(const AppContext& context)
{
    auto data = data_dir(context.identifier, process_env());
    if (!data) return AppError::message("could not find a place to store data: " + error_message(data.error()));
    auto database_file = *data / "quorvane.sqlite3";
    log::info(log::app_target, "database: {}", database_file.string());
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

    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            auto* ctx = static_cast<AppContext*>(data);
            if (auto done = setup(*ctx); !done)
                die(fmt::format("Failed to setup app: error encountered during setup hook: {}",
                                error_message(done.error())));
            return G_SOURCE_REMOVE;
        },
        &context, nullptr);

    gtk_main();
    log::Logger::global().flush();
    return g_exit_code;
}

}  // namespace qv
