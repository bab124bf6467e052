#include "update/restart.h"

#include <fmt/format.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <exception>
#include <fstream>
#include <string>
#include <vector>
#include <linux/close_range.h>

#include "log.h"

namespace qv {

RestartSequence::RestartSequence() : m_exec(exec_program) {}

void RestartSequence::add(RestartStep step, std::function<void()> action)
{
    std::lock_guard lock(m_mutex);
    m_steps.emplace_back(step, std::move(action));
}

void RestartSequence::set_exec(Exec exec)
{
    std::lock_guard lock(m_mutex);
    m_exec = std::move(exec);
}

Result<void> RestartSequence::run(const std::filesystem::path& program)
{
    std::vector<std::pair<RestartStep, std::function<void()>>> steps;
    Exec exec;
    {
        std::lock_guard lock(m_mutex);
        steps = m_steps;
        exec = m_exec;
    }
    std::stable_sort(steps.begin(), steps.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [step, action] : steps) {
        // A failing clean-up must not keep the update from starting.
        try {
            action();
        } catch (const std::exception& e) {
            log::warn("quorvane_lib::update", "restart step failed: {}", e.what());
        }
    }
    log::Logger::global().flush();
    return exec(program);
}

Result<void> exec_program(const std::filesystem::path& program)
{
    // The new program inherits the signal mask and ignored signals of this thread, and every descriptor
    // not marked close-on-exec (X connections, database files): give it a clean start.
    sigset_t none;
    sigemptyset(&none);
    pthread_sigmask(SIG_SETMASK, &none, nullptr);
    std::signal(SIGPIPE, SIG_DFL);
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);

    // The new program gets this one's arguments: a run under WebDriver (--automation) stays one.
    std::vector<std::string> arguments {program.string()};
    {
        std::ifstream in("/proc/self/cmdline", std::ios::binary);
        std::string argument;
        for (bool first = true; std::getline(in, argument, '\0'); first = false)
            if (!first) arguments.push_back(argument);
    }
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::string path = program.string();
    ::execv(path.c_str(), argv.data());
    return AppError::shell(fmt::format("could not start {}: {}", path, std::strerror(errno)));
}

}  // namespace qv
