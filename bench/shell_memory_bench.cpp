// The app's start and its memory at rest against the bare program (bench/bare_webviews.cpp: two
// WebKitGTK views sharing one web process, drawing exactly as the app draws), measured alternately in
// one run: a round starts the bare program, then the app, each in a home of its own kept from round to
// round (warm starts: one start of each before the first round fills the caches and is not counted).
// For each start: the time from the program's start to the first frame of its page (the app's Start
// view with its dock; the bare program's small page), and, 9 s later while the page rests, the PSS and
// the anonymous PSS of every process (the program, its web process, its network process), so that
// what the app adds shows where it lies. Each line carries the machine's load. Goals: at most 1.25x
// in both. Needs an X display:
//   xvfb-run -a build/bench/shell_memory_bench [rounds, default 5]
// The app runs in its measuring mode (QUORVANE_MEASURE_PAGE): its page says when it is drawn, and
// rests 8 s before its walk begins. Its home never takes the tour, so every start shows the tour's
// first step over the Start view, as a first start does (a user who took it holds about 2 MiB less).
// Under each of the app's lines, its page's steps in ms since its navigation: when its script ran, its
// window's root and its store had loaded, its first frame (the window's first show lets it draw) and
// the frame that showed the Start view.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "process_tree.h"
#include "support/process.h"
#include "support/temp_dir.h"

using namespace std::chrono;

namespace {

constexpr auto rest = seconds(9);

struct Start {
    double launch_ms {0};
    // By process kind ("program", "web", "network"): PSS and anonymous PSS in MiB.
    std::map<std::string, std::pair<double, double>> mib;
    bool ok {false};
    // The app's page: its steps from its navigation to its first drawn view ("measure page-steps").
    std::string page_steps;
};

std::string kind_of(pid_t pid, pid_t root)
{
    if (pid == root) return "program";
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    if (name.starts_with("WebKitWebProces")) return "web";
    if (name.starts_with("WebKitNetworkPr")) return "network";
    return "other";
}

Start measure(const std::vector<std::string>& argv, const std::map<std::string, std::string>& extra,
              const qv::test::TempDir& home)
{
    std::filesystem::create_directories(home / "cache");
    std::map<std::string, std::string> env {{"HOME", home.path()},          {"XDG_DATA_HOME", home / "data"},
                                            {"XDG_STATE_HOME", home / "state"}, {"XDG_CACHE_HOME", home / "cache"},
                                            {"XDG_CONFIG_HOME", home / "config"}, {"NO_AT_BRIDGE", "1"},
                                            {"LANG", "en_US.UTF-8"},         {"LC_ALL", "en_US.UTF-8"}};
    env.insert(extra.begin(), extra.end());
    std::vector<std::string> shell {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1"};
    shell.insert(shell.end(), argv.begin(), argv.end());
    Start out;
    auto started = steady_clock::now();
    qv::test::Child child(shell, env);
    if (child.wait_for_line("measure start-drawn", seconds(120))) {
        out.launch_ms = duration<double, std::milli>(steady_clock::now() - started).count();
        for (auto until = steady_clock::now() + rest; steady_clock::now() < until;) {
            auto line = child.read_line(duration_cast<milliseconds>(until - steady_clock::now()));
            constexpr std::string_view steps = "measure page-steps ";
            if (auto at = line ? line->find(steps) : std::string::npos; at != std::string::npos)
                out.page_steps = line->substr(at + steps.size());
        }
        for (pid_t pid : qv::bench::process_tree(child.pid())) {
            auto kind = kind_of(pid, child.pid());
            if (kind == "other") continue;  // the shell that started it is gone; nothing else runs
            auto& slot = out.mib[kind];
            slot.first += qv::bench::pss_kib(pid) / 1024.0;
            slot.second += qv::bench::pss_kib(pid, "Pss_Anon:") / 1024.0;
        }
        out.ok = true;
    }
    child.signal(SIGTERM);
    child.wait();
    return out;
}

double median(std::vector<double> values)
{
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double load_average()
{
    double load = 0;
    std::ifstream("/proc/loadavg") >> load;
    return load;
}

}  // namespace

int main(int argc, char** argv)
{
    if (!std::getenv("DISPLAY")) {
        std::fprintf(stderr, "shell_memory_bench needs an X display (run it under xvfb-run -a)\n");
        return 2;
    }
    int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    qv::test::TempDir bare_home, app_home;
    auto bare = [&] { return measure({QV_BARE_WEBVIEWS}, {}, bare_home); };
    auto app = [&] { return measure({QV_APP_BINARY}, {{"QUORVANE_MEASURE_PAGE", "1"}}, app_home); };
    bare();
    app();

    const char* kinds[] = {"program", "web", "network"};
    std::map<std::string, std::vector<double>> figures;  // "<who> <figure>"
    auto total = [](const Start& s, bool anonymous) {
        double sum = 0;
        for (const auto& [kind, mib] : s.mib) sum += anonymous ? mib.second : mib.first;
        return sum;
    };
    std::printf("%-5s %-5s %5s %9s %9s %9s  %s\n", "round", "who", "load", "start ms", "PSS MiB", "anon MiB",
                "anonymous MiB by process");
    for (int r = 0; r < rounds; ++r) {
        for (const char* who : {"bare", "app"}) {
            double load = load_average();
            Start s = std::string(who) == "bare" ? bare() : app();
            if (!s.ok) {
                std::printf("%-5d %-5s %5.1f  did not draw its page\n", r, who, load);
                continue;
            }
            std::string each;
            for (const char* kind : kinds) {
                each += fmt::format(" {}={:.1f}", kind, s.mib[kind].second);
                figures[fmt::format("{} anon-{}", who, kind)].push_back(s.mib[kind].second);
            }
            figures[fmt::format("{} start", who)].push_back(s.launch_ms);
            figures[fmt::format("{} pss", who)].push_back(total(s, false));
            figures[fmt::format("{} anon", who)].push_back(total(s, true));
            std::printf("%-5d %-5s %5.1f %9.0f %9.1f %9.1f %s\n", r, who, load, s.launch_ms, total(s, false),
                        total(s, true), each.c_str());
            if (!s.page_steps.empty()) std::printf("      page (ms since its navigation) %s\n", s.page_steps.c_str());
        }
    }
    // Each figure's spread over the rounds (min/median/max), the app's and the bare program's, and the
    // ratio of their medians.
    std::printf("\n%-14s %22s %22s %9s\n", "min/median/max", "app", "bare", "app÷bare");
    std::vector<std::string> rows {"start", "pss", "anon"};
    for (const char* kind : kinds) rows.push_back(fmt::format("anon-{}", kind));
    auto spread = [&](const std::string& key) {
        auto values = figures[key];
        if (values.empty()) return std::string("-");
        auto [low, high] = std::minmax_element(values.begin(), values.end());
        return fmt::format("{:.1f}/{:.1f}/{:.1f}", *low, median(values), *high);
    };
    for (const auto& row : rows) {
        double a = median(figures["app " + row]), b = median(figures["bare " + row]);
        std::printf("%-14s %22s %22s %8.2fx%s\n", row.c_str(), spread("app " + row).c_str(), spread("bare " + row).c_str(),
                    b > 0 ? a / b : 0.0, row == "start" ? "  (ms, warm)" : "  (MiB at rest)");
    }
    return 0;
}
