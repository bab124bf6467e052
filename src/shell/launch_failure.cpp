/*
 * Hooks GLib's log writer so that one particular fatal message makes the program replace itself by
 * exec before GLib aborts it. write_log receives the log entries, is_failed_web_launch picks out
 * that message, and a count kept in the environment survives the exec and bounds the restarts.
 */
#include "shell/launch_failure.h"

#include <glib.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "error.h"
#include "log.h"
#include "update/restart.h"

namespace qv::shell {

namespace {

// The number of restarts this process is, handed down through its environment.
constexpr const char* restarts_variable = "QUORVANE_WEB_LAUNCH_RESTARTS";

bool is_failed_web_launch(GLogLevelFlags level, const GLogField* fields, gsize count)
{
    if (!(level & G_LOG_LEVEL_ERROR)) return false;
    for (gsize i = 0; i < count; ++i) {
        // Length -1 marks a nul-terminated string; a field with an explicit length could be read
        // past its end as one.
        if (std::string_view(fields[i].key) != "MESSAGE" || fields[i].length != -1 || !fields[i].value) continue;
        return std::string_view(static_cast<const char*>(fields[i].value)).find("readPIDFromPeer") != std::string_view::npos;
    }
    return false;
}

GLogWriterOutput write_log(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer data)
{
    if (is_failed_web_launch(level, fields, count)) {
        const char* value = std::getenv(restarts_variable);
        int restarts = value ? std::atoi(value) : 0;
        // An unset variable counts as 0 and becomes 1, then 1 becomes 2; at 2 the test fails and
        // the message goes on to the default writer.
        if (restarts < web_launch_restarts) {
            log::error(log::app_target, "the page's process ended as it started; Quorvane starts again");
            ::setenv(restarts_variable, std::to_string(restarts + 1).c_str(), 1);
            // A successful exec discards this process's memory, log lines still buffered included.
            log::Logger::global().flush();
            auto started = exec_program("/proc/self/exe");  // returns only when it failed
            log::error(log::app_target, "could not start again: {}", error_message(started.error()));
        }
    }
    return g_log_writer_default(level, fields, count, data);
}

}  // namespace

void start_again_when_a_web_process_dies_at_launch()
{
    g_log_set_writer_func(write_log, nullptr, nullptr);
}

}  // namespace qv::shell
