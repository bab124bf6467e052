/*
 * Checks that a restart request runs the registered tear-down steps in order, waits while the
 * microphone is busy, and then starts the installed program. The restart tests share a fixture
 * whose exec hook records the path instead of replacing the process, so the steps and the program
 * can be inspected afterwards. The last test runs the real exec in a forked child.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "update/restart.h"
#include "update_fixture.h"

namespace fs = std::filesystem;
using namespace qv;
using namespace qv::test;
using namespace std::chrono_literals;

namespace {

class Restart : public UpdateFixture {
protected:
    std::mutex mutex;
    std::vector<std::string> steps;

    void record(const std::string& step)
    {
        std::lock_guard lock(mutex);
        steps.push_back(step);
    }

    Restart()
    {
        auto& sequence = app.managed<RestartSequence>();
        // Added out of order on purpose: subsystems register whenever they start.
        sequence.add(RestartStep::ClosePool, [this] { record("pool closed"); });
        sequence.add(RestartStep::UngrabShortcuts, [this] { record("shortcuts ungrabbed"); });
        sequence.add(RestartStep::StopAudio, [this] { record("audio stopped"); });
    }

    // Looks the command up in a fresh table and calls its body directly. A failed reply marks the
    // test as failed but still yields an empty Reply, so the error is never dereferenced.
    Reply restart_command()
    {
        CommandTable table;
        register_update_commands(table);
        auto reply = table.find("restart_to_update")->body(app, request_for("restart_to_update"));
        EXPECT_TRUE(reply.ok());
        return reply.ok() ? *reply : Reply {};
    }
};

TEST_F(Restart, restart_to_update_runs_the_clean_up_in_order_then_starts_the_installed_program)
{
    restart_command();
    EXPECT_EQ(steps, (std::vector<std::string> {"shortcuts ungrabbed", "audio stopped", "pool closed"}));
    EXPECT_EQ(restarts(), std::vector<fs::path> {install_root / "bin" / "quorvane"});
    EXPECT_TRUE(app.state().mic_busy.load());
}

TEST_F(Restart, restart_to_update_waits_for_a_dictation_to_release_the_microphone)
{
    app.state().mic_busy = true;
    restart_command();
    // The one pending timer is the retry that polls the microphone flag. Were the second request
    // below to arm its own, the count would be 2.
    ASSERT_TRUE(eventually([&] { return app.pending_timers() == 1; }));
    EXPECT_TRUE(restarts().empty());
    EXPECT_TRUE(steps.empty()) << "nothing is torn down while the run still needs it";

    // A second request (the tray item) while the first waits adds nothing.
    restart_command();
    app.advance(300ms);
    ASSERT_TRUE(eventually([&] { return app.pending_timers() == 1; }));
    EXPECT_TRUE(restarts().empty());

    app.state().mic_busy = false;
    app.advance(300ms);
    ASSERT_TRUE(app.wait_idle());
    EXPECT_EQ(restarts().size(), 1u);
    EXPECT_TRUE(app.state().mic_busy.load()) << "claimed before restarting";
    EXPECT_EQ(steps.size(), 3u);
}

TEST_F(Restart, a_failed_exec_is_logged_and_ends_the_application)
{
    // Puts the real exec back in place of the recording one. The layout below names a folder that
    // does not exist, so exec returns an error and the test process survives.
    app.managed<RestartSequence>().set_exec(exec_program);
    auto options = app.managed<UpdaterOptions>();
    options.layout = InstallLayout {dir / "gone", "quorvane"};
    app.managed<UpdaterOptions>() = options;

    restart_when_microphone_free(app);

    auto calls = app.calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "quit:1"), calls.end());
    EXPECT_NE(log_text().find("[quorvane_lib::update][ERROR] could not restart: could not start " +
                              (dir / "gone" / "quorvane").string()),
              std::string::npos)
        << log_text();
}

TEST(ExecProgram, replaces_the_process_with_the_program)
{
    TempDir dir;
    auto program = dir / "program";
    auto witness = dir / "ran";
    write_file(program, "#!/bin/sh\necho \"$0\" \"$@\" > '" + witness.string() + "'\n");
    fs::permissions(program, fs::perms(0755));

    // A successful exec never returns, so it runs in a child. Exit codes 3 and 4 can come only
    // from an exec that did return; 0 comes from the script.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto failed = exec_program(program);
        ::_exit(failed.ok() ? 3 : 4);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // With this process's arguments after the program's path (a run under WebDriver stays one).
    std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
    // Entries are NUL-separated and the first is this program's own name. For "tests", "--x" the
    // loop builds " --x", matching the script's echo of its path and arguments.
    std::string arguments, argument;
    for (bool first = true; std::getline(cmdline, argument, '\0'); first = false)
        if (!first) arguments += " " + argument;
    EXPECT_EQ(read_file(witness), program.string() + arguments + "\n");
}

}  // namespace
