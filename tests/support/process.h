// A child process for tests: started with extra environment, its standard output read line by line
// with a deadline, signalled and waited for.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qv::test {

class Child {
public:
    Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& extra_env = {});
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // The next line of standard output (without its line break), or nothing at end or deadline.
    std::optional<std::string> read_line(std::chrono::milliseconds timeout = std::chrono::seconds(30));
    // Reads lines until one contains `needle`; returns it.
    std::optional<std::string> wait_for_line(const std::string& needle,
                                             std::chrono::milliseconds timeout = std::chrono::seconds(30));
    void signal(int sig);
    // The exit code, or -signal when killed; nothing at deadline.
    std::optional<int> wait(std::chrono::milliseconds timeout = std::chrono::seconds(30));
    const std::vector<std::string>& lines() const { return m_lines; }
    pid_t pid() const { return m_pid; }

private:
    pid_t m_pid {-1};
    int m_out {-1};
    std::string m_buffer;
    std::vector<std::string> m_lines;
    bool m_reaped {false};
};

}  // namespace qv::test
