/*
 * Starts a program with posix_spawn and reads its standard output through a pipe. Output collects
 * in m_buffer until it holds a line break; read_line() then cuts the line off and also keeps it in
 * m_lines, and wait_for_line() is a loop over read_line(). Once wait() has collected the exit
 * status, m_reaped stops signal() and the destructor from using a process id that the system may
 * have given to another process.
 */
#include "support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace qv::test {

using clock = std::chrono::steady_clock;

Child::Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& extra_env)
{
    int fds[2];
    // Both ends close on exec. The copy made on standard output below does not carry that flag, so
    // it is the one end the child keeps.
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string kv = *e;
        auto eq = kv.find('=');
        if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    // Applied last, so these win over inherited variables of the same name.
    for (const auto& [k, v] : extra_env) env[k] = v;
    std::vector<std::string> env_strings;
    for (const auto& [k, v] : env) env_strings.push_back(k + "=" + v);
    // These hold pointers into env_strings and argv_copy, which must stay unchanged until the
    // spawn is done.
    std::vector<char*> envp, args;
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_copy = argv;
    for (auto& s : argv_copy) args.push_back(s.data());
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    int rc = posix_spawn(&m_pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // While the parent kept this write end open, read() would never report the end of the child's
    // output.
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        throw std::runtime_error(std::string("spawn failed: ") + std::strerror(rc));
    }
    m_out = fds[0];
}

Child::~Child()
{
    // A child that was not waited for is killed and then reaped, so it leaves no zombie behind.
    if (!m_reaped && m_pid > 0) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
    if (m_out >= 0) close(m_out);
}

std::optional<std::string> Child::read_line(std::chrono::milliseconds timeout)
{
    auto deadline = clock::now() + timeout;
    while (true) {
        // The buffer is looked at before the clock: a line already received is returned even with
        // a timeout of zero.
        if (auto nl = m_buffer.find('\n'); nl != std::string::npos) {
            std::string line = m_buffer.substr(0, nl);
            m_buffer.erase(0, nl + 1);
            m_lines.push_back(line);
            return line;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
        if (left <= 0 || m_out < 0) return std::nullopt;
        pollfd p {m_out, POLLIN, 0};
        // A timeout or an interrupted poll goes round again, and the check above ends the loop at
        // the deadline.
        if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
        char chunk[4096];
        ssize_t n = read(m_out, chunk, sizeof chunk);
        if (n <= 0) {
            close(m_out);
            m_out = -1;
            return std::nullopt;
        }
        m_buffer.append(chunk, static_cast<size_t>(n));
    }
}

std::optional<std::string> Child::wait_for_line(const std::string& needle, std::chrono::milliseconds timeout)
{
    auto deadline = clock::now() + timeout;
    while (clock::now() < deadline) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
        auto line = read_line(left);
        if (!line) return std::nullopt;
        // Lines passed over are used up for read_line() but can still be found in lines().
        if (line->find(needle) != std::string::npos) return line;
    }
    return std::nullopt;
}

void Child::signal(int sig)
{
    if (!m_reaped) kill(m_pid, sig);
}

std::optional<int> Child::wait(std::chrono::milliseconds timeout)
{
    auto deadline = clock::now() + timeout;
    while (true) {
        int status = 0;
        pid_t r = waitpid(m_pid, &status, WNOHANG);
        if (r == m_pid) {
            m_reaped = true;
            // Exit code 3 gives 3; death by SIGKILL gives -9.
            return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
        }
        if (clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace qv::test
