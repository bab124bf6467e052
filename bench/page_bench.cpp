// The page as the user feels it, in the app's own web view: the start page, History, one key and a
// word typed in its search, and the calendar, with 300, 10,000 and 100,000 stored takes and a year of
// usage; the memory of all the app's processes at rest after the start, after one visit and after
// twenty; and the CPU used while History rests with text in its focused search box. The baseline,
// measured in the same run, is a bare GTK program with two WebKitGTK views (bench/bare_webviews.cpp):
// the time from its start to its page drawn, and its memory and CPU after the same rest. Needs an X display:
//   xvfb-run -a build/bench/page_bench [runs per size, default 5] [one size alone]
// The app runs in its measuring mode (QUORVANE_MEASURE_PAGE), where the page prints its own timings.
// On the twenty-visit run, standard error gets what the page holds after each visit (elements,
// listeners, object addresses...), each process's anonymous memory at each rest, and with QV_LOG_GC=1
// the script collector's log (JSC_logGC), whose "=> N kb" after a full collection is the live heap.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "db/mod.h"
#include "process_tree.h"
#include "support/process.h"
#include "support/temp_dir.h"

using namespace qv;
using namespace std::chrono;

namespace {

// PSS and its anonymous part, in MiB.
std::pair<double, double> tree_pss_mib(pid_t root)
{
    return {bench::tree_pss_kib(root) / 1024.0, bench::tree_pss_kib(root, "Pss_Anon:") / 1024.0};
}

std::map<std::string, std::string> environment(const test::TempDir& home)
{
    std::filesystem::create_directories(home / "cache");
    return {{"HOME", home.path()},          {"XDG_DATA_HOME", home / "data"}, {"XDG_STATE_HOME", home / "state"},
            {"XDG_CACHE_HOME", home / "cache"}, {"XDG_CONFIG_HOME", home / "config"}, {"NO_AT_BRIDGE", "1"},
            {"LANG", "en_US.UTF-8"},        {"LC_ALL", "en_US.UTF-8"}};
}

// `takes` takes spread over `days` days up to now, every thousandth holding the search word (never
// the newest), and one usage row for each.
void seed(const std::filesystem::path& data, int takes, int days)
{
    auto pool = *db::open_database(data / "com.quorvane.quorvane" / db::database_file_name);
    const char* words[] = {"alpha", "bravo", "charlie", "delta", "echo", "foxtrot", "golf", "hotel", "india", "juliet"};
    std::mt19937 random(7);
    auto now = system_clock::now();
    auto span = duration_cast<seconds>(hours(24) * days);
    auto tx = *pool->begin();
    for (int i = 0; i < takes; ++i) {
        std::string text;
        for (int w = 0; w < 24; ++w) text += std::string(words[random() % std::size(words)]) + " ";
        if (i % 1000 == 999 || (takes < 1000 && i == takes - 1)) text += "needle";
        auto when = db::stored_time(now - seconds(span.count() * i / takes) - seconds(60));
        auto id = fmt::format("{:08}-0000-4000-8000-000000000000", i);
        (void)tx.execute("INSERT INTO takes (id, transcript, output, duration_ms, latency_ms, word_count, "
                         "transcription_model, status, created_at) VALUES (?1, ?2, ?2, 4000, 900, 24, 'model', 'ok', ?3)",
                         {id, text, when});
        (void)tx.execute("INSERT INTO usage (id, created_at, words, duration_ms) VALUES (?1, ?2, 24, 4000)", {id, when});
    }
    (void)tx.commit();
}

struct Figures {
    std::map<std::string, double> ms;  // the page's steps, and "launch" (start to the start page drawn)
    // Memory (PSS, anonymous PSS) read while the page rests: "start", "one-visit", "all-visits".
    std::map<std::string, std::pair<double, double>> mib;
    bool ok {false};
};

Figures run_app(const test::TempDir& home, int visits)
{
    auto env = environment(home);
    env["QUORVANE_MEASURE_PAGE"] = std::to_string(visits);
    if (const char* gc = std::getenv("QV_LOG_GC")) env["JSC_logGC"] = gc;
    Figures out;
    auto started = steady_clock::now();
    // The web process writes the page's console to standard error: fold it into what is read.
    test::Child child({"/bin/sh", "-c", "exec \"$0\" 2>&1", QV_APP_BINARY}, env);
    while (auto line = child.read_line(seconds(120))) {
        auto at = line->find("measure ");
        if (line->find("[GC<") != std::string::npos && visits > 1) std::fprintf(stderr, "%s\n", line->c_str());
        if (at == std::string::npos) continue;
        std::istringstream words(line->substr(at + 8));
        std::string step;
        double ms = 0;
        words >> step >> ms;
        if (step == "start-drawn") out.ms["launch"] = duration<double, std::milli>(steady_clock::now() - started).count();
        if (step == "visited") continue;
        if (step == "held") {
            if (visits > 1) std::fprintf(stderr, "%s\n", line->substr(at).c_str());
            continue;
        }
        if (step == "rested") {
            std::string moment;
            std::istringstream(line->substr(at + 8 + 7)) >> moment;
            out.mib[moment] = tree_pss_mib(child.pid());
            if (visits > 1) {
                // Which process holds it: each one's anonymous memory, by name.
                std::string each;
                for (pid_t pid : bench::process_tree(child.pid())) {
                    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
                    std::string name;
                    std::getline(comm, name);
                    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
                    std::string key;
                    long kib = 0;
                    while (rollup >> key && key != "Pss_Anon:") rollup.ignore(4096, '\n');
                    rollup >> kib;
                    each += fmt::format(" {}={:.0f}", name, kib / 1024.0);
                }
                std::fprintf(stderr, "anonymous MiB at %s:%s\n", moment.c_str(), each.c_str());
            }
            continue;
        }
        if (step == "done") {
            // Nothing changes on screen now but the caret: the CPU the app uses over 10 s of that.
            long before = bench::tree_cpu_ticks(child.pid());
            for (auto until = steady_clock::now() + seconds(10); steady_clock::now() < until;)
                child.read_line(duration_cast<milliseconds>(until - steady_clock::now()));
            out.ms["idle-cpu-per-10s"] = 1000.0 * (bench::tree_cpu_ticks(child.pid()) - before) / sysconf(_SC_CLK_TCK);
            out.ok = true;
            break;
        }
        if (step == "failed") {
            std::fprintf(stderr, "the page's walk failed: %s\n", line->c_str());
            break;
        }
        out.ms[step] = ms;
    }
    child.signal(SIGTERM);
    child.wait();
    return out;
}

struct Bare {
    double ms {-1};         // start to page drawn
    std::pair<double, double> mib {-1, -1};  // memory after the same rest as the app's page takes
    double idle_cpu_ms {-1};  // CPU over 10 s of that rest
};

// The bare two-view program: start to page drawn, then its memory and CPU at rest.
Bare run_bare(const test::TempDir& home)
{
    auto started = steady_clock::now();
    test::Child child({QV_BARE_WEBVIEWS}, environment(home));
    Bare out;
    if (child.wait_for_line("ready", seconds(60))) {
        out.ms = duration<double, std::milli>(steady_clock::now() - started).count();
        long before = bench::tree_cpu_ticks(child.pid());
        std::this_thread::sleep_for(seconds(10));
        out.idle_cpu_ms = 1000.0 * (bench::tree_cpu_ticks(child.pid()) - before) / sysconf(_SC_CLK_TCK);
        out.mib = tree_pss_mib(child.pid());
    }
    child.signal(SIGTERM);
    child.wait();
    return out;
}

struct Spread {
    double min, median, max;
};

Spread spread(std::vector<double> values)
{
    if (values.empty()) return {0, 0, 0};
    std::sort(values.begin(), values.end());
    return {values.front(), values[values.size() / 2], values.back()};
}

}  // namespace

int main(int argc, char** argv)
{
    if (!std::getenv("DISPLAY")) {
        std::fprintf(stderr, "page_bench needs an X display (run it under xvfb-run -a)\n");
        return 2;
    }
    int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    int only = argc > 2 ? std::atoi(argv[2]) : 0;  // one size alone, e.g. 100000
    std::vector<std::pair<int, int>> sizes;
    for (auto size : {std::pair {300, 300}, std::pair {10'000, 365}, std::pair {100'000, 365}})
        if (only == 0 || size.first == only) sizes.push_back(size);
    const char* steps[] = {"launch", "history-drawn", "key-shown", "search-results", "calendar-drawn"};

    std::vector<double> bare_ms, bare_mib, bare_anon, bare_cpu;
    std::printf("%-8s %-16s %24s %12s\n", "takes", "step", "min / median / max ms", "÷ bare page");
    for (auto [takes, days] : sizes) {
        test::TempDir home;
        seed(home / "data", takes, days);
        std::map<std::string, std::vector<double>> figures;
        // By moment, PSS and anonymous PSS; "all-visits" from the first run only.
        std::map<std::string, std::vector<double>> mib, anon;
        for (int r = 0; r < runs; ++r) {
            test::TempDir bare_home;
            auto bare = run_bare(bare_home);
            if (bare.ms > 0) {
                bare_ms.push_back(bare.ms);
                bare_mib.push_back(bare.mib.first);
                bare_anon.push_back(bare.mib.second);
                bare_cpu.push_back(bare.idle_cpu_ms);
            }
            auto app = run_app(home, r == 0 ? 20 : 1);
            if (!app.ok) continue;
            for (const auto& [step, value] : app.ms) figures[step].push_back(value);
            for (const auto& [moment, value] : app.mib) {
                mib[moment].push_back(value.first);
                anon[moment].push_back(value.second);
            }
        }
        double bare = spread(bare_ms).median;
        for (const char* step : steps) {
            auto s = spread(figures[step]);
            std::printf("%-8d %-16s %7.0f / %6.0f / %6.0f %11.2fx\n", takes, step, s.min, s.median, s.max,
                        bare > 0 ? s.median / bare : 0.0);
        }
        auto cpu = spread(figures["idle-cpu-per-10s"]);
        auto bare_idle = spread(bare_cpu).median;
        std::printf("%-8d %-16s %7.0f / %6.0f / %6.0f ms CPU per 10 s (bare program at rest: %.0f ms)\n", takes,
                    "idle-focused", cpu.min, cpu.median, cpu.max, bare_idle);
        auto b = spread(bare_mib).median;
        auto ba = spread(bare_anon).median;
        for (const char* moment : {"start", "one-visit", "all-visits"}) {
            if (mib[moment].empty() || b <= 0 || ba <= 0) continue;
            auto m = spread(mib[moment]);
            auto a = spread(anon[moment]);
            std::printf("%-8d %-16s %7.0f / %6.0f / %6.0f MiB PSS at rest %6.2fx bare (%.0f MiB); anonymous %.0f MiB %.2fx (%.0f)\n",
                        takes, fmt::format("pss-{}", moment).c_str(), m.min, m.median, m.max, m.median / b, b,
                        a.median, a.median / ba, ba);
        }
        if (!mib["one-visit"].empty() && !mib["all-visits"].empty())
            std::printf("%-8d %-16s %+.1f %% PSS, %+.1f %% anonymous, from one visit to twenty (first run)\n", takes,
                        "growth", 100.0 * (mib["all-visits"][0] - mib["one-visit"][0]) / mib["one-visit"][0],
                        100.0 * (anon["all-visits"][0] - anon["one-visit"][0]) / anon["one-visit"][0]);
    }
    auto b = spread(bare_ms);
    std::printf("bare page drawn: %.0f / %.0f / %.0f ms\n", b.min, b.median, b.max);
    return 0;
}
