// The app's web process compiles the pages' scripts on one thread: each compiler thread ends about
// 10 s after its last compile, and the memory allocator then gives back what it held in a burst of
// CPU while the user rests, so the fewer there are, the quieter the rest.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "web_harness.h"

namespace {

std::string read_line(const std::filesystem::path& file)
{
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

// This process's child web processes (WebKit names them "WebKitWebProcess", cut to 15 characters).
std::vector<pid_t> web_processes()
{
    std::vector<pid_t> out;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        auto name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        if (read_line(entry.path() / "comm") != "WebKitWebProces") continue;
        auto stat = read_line(entry.path() / "stat");
        auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        pid_t parent = 0;
        char state = 0;
        if (std::sscanf(stat.c_str() + close + 2, "%c %d", &state, &parent) == 2 && parent == getpid())
            out.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return out;
}

// Threads of `pid` named `name`.
int threads_named(pid_t pid, const std::string& name)
{
    int count = 0;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error))
        count += read_line(task.path() / "comm") == name;
    return count;
}

// Hundreds of distinct functions made hot together, so that the engine has many compiles queued at
// once (with its defaults it starts three compiler threads for them), and some of them run long
// enough for its optimising tier. Written out one by one: the page's policy allows no eval.
std::string many_hot_functions_js()
{
    std::string js = "const made = [\n";
    for (int i = 0; i < 400; ++i) {
        js += "(a, b) => { let s = " + std::to_string(i) + ", t = b;\n";
        for (int line = 0; line < 24; ++line)
            js += "for (let k = 0; k < a; k++) { s = (s * 31 + k + t + " + std::to_string(i + line) + ") | 0; t = (t ^ (s >>> " +
                  std::to_string(1 + line % 7) + ")) | 0; }\n";
        js += "return s ^ t; },\n";
    }
    js += R"JS(];
    let total = 0;
    for (let round = 0; round < 40; round++)
        for (const f of made) total ^= f(20 + round, round);
    return total !== 0.5;)JS";
    return js;
}

}  // namespace

TEST(ScriptThreads, the_web_process_compiles_the_pages_scripts_on_one_thread)
{
    qv::test::ShellHarness shell;
    shell.build_and_load();
    auto processes = web_processes();
    ASSERT_EQ(processes.size(), 1u) << "both windows' pages share one web process";

    // Counted right after the work: a compiler thread lives on for about 10 s after its last compile.
    auto r = qv::test::run_js(shell.app->web_view("main"), many_hot_functions_js(), std::chrono::seconds(120));
    ASSERT_TRUE(r.ok) << r.error;
    int compilers = threads_named(processes[0], "JITWorker");
    EXPECT_GE(compilers, 1) << "the scripts were compiled on no thread of their own";
    EXPECT_LE(compilers, 1) << "the web process compiled the pages' scripts on " << compilers << " threads";
}
