// Memory of the running app (UI process and its WebKit processes, PSS) against a bare program with two
// WebKitGTK views sharing one web process, measured in the same run. Needs an X display
// (xvfb-run -a build/bench/shell_memory_bench). The target: ratio at most 1.25.
#include <benchmark/benchmark.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

#include "process_tree.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace {

// Starts the program, waits for `ready_count` lines holding `ready_line`, and measures it.
long measure(const std::vector<std::string>& argv, const std::string& ready_line, int ready_count,
             const qv::test::TempDir& home)
{
    std::filesystem::create_directories(home / "cache");
    qv::test::Child child(argv, {{"HOME", home.path()}, {"XDG_DATA_HOME", home / "data"},
                                 {"XDG_STATE_HOME", home / "state"}, {"XDG_CACHE_HOME", home / "cache"},
                                 {"NO_AT_BRIDGE", "1"}});
    long pss = -1;
    int seen = 0;
    while (seen < ready_count && child.wait_for_line(ready_line, std::chrono::seconds(60))) ++seen;
    if (seen == ready_count) pss = qv::bench::tree_pss_kib(child.pid());
    child.signal(SIGTERM);
    child.wait();
    return pss;
}

void BM_app_memory_against_two_bare_views(benchmark::State& state)
{
    if (!std::getenv("DISPLAY")) {
        state.SkipWithError("needs an X display (run under xvfb-run -a)");
        return;
    }
    long baseline = 0, app = 0;
    for (auto _ : state) {
        qv::test::TempDir home;
        baseline = measure({QV_BARE_WEBVIEWS}, "ready", 1, home);
        app = measure({QV_APP_BINARY}, "page loaded in the window", 2, home);
    }
    if (baseline <= 0 || app <= 0) {
        state.SkipWithError("a program did not come up");
        return;
    }
    state.counters["baseline_MiB"] = baseline / 1024.0;
    state.counters["app_MiB"] = app / 1024.0;
    state.counters["ratio"] = static_cast<double>(app) / static_cast<double>(baseline);
}
BENCHMARK(BM_app_memory_against_two_bare_views)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
