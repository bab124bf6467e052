// The restart into an installed update: the clean-up steps that subsystems register (shortcuts ungrabbed,
// audio thread stopped, pool closed), the log flush, then the installed program started in place of this
// process. A managed value (`app.managed<RestartSequence>()`); `restart_for_update` (update/mod.h) runs it.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <vector>

#include "result.h"

namespace qv {

// The steps run in this order whatever order they were added in; the log is flushed after them.
enum class RestartStep { UngrabShortcuts, StopAudio, ClosePool };

class RestartSequence {
public:
    // Starts `program` in place of this process; returns only on failure. Tests replace it.
    using Exec = std::function<Result<void>(const std::filesystem::path& program)>;

    RestartSequence();

    void add(RestartStep step, std::function<void()> action);
    void set_exec(Exec exec);

    // True for the first caller only: one restart per process, however many paths ask for it.
    bool begin() { return !m_begun.exchange(true); }

    // Runs the steps, flushes the log and starts `program`. Returns only when that failed (or an
    // injected exec returned).
    Result<void> run(const std::filesystem::path& program);

private:
    std::mutex m_mutex;
    std::vector<std::pair<RestartStep, std::function<void()>>> m_steps;
    Exec m_exec;
    std::atomic<bool> m_begun {false};
};

// The real exec: signals unblocked, the process's descriptors closed on exec, then execv of `program`
// with the arguments this process was started with.
Result<void> exec_program(const std::filesystem::path& program);

}  // namespace qv
