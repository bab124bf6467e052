// The page as the user feels it, in the app's own web view: the start page, History, one key and a
// word typed in its search, and the calendar, with 300, 10,000 and 100,000 stored takes (1,000,000 when
// named alone) and a year of usage; the calendar also opened cold (History opened after the start in
// the calendar layout kept from before, in a start of its own: "calendar-cold"); the memory of all the app's processes at rest after the start, after one visit and after
// twenty; and the CPU used while History rests with text in its focused search box, its caret
// blinking (the bare page's field likewise: focused, the caret collapsed after the text; a field
// whose text is selected shows no caret and would draw nothing).
// The idle reading (the CPU of all the program's threads, in ns, over 30 s, given per 10 s) starts, in
// both, once the word's own results are drawn, the window has the keyboard focus, the page is still (no
// animation or transition runs, two frames pass without a change to the document, and 3 s more without
// one), and the threads that wind down after the page's last change have ended: the script compiler's
// and collector's helpers end some seconds after their last work, and the allocator then gives back
// what they held, a burst that belongs to the walk, not to the rest (at most 40 s, then with a line on
// standard error). 30 s, because the engine looks at its memory every 30 s in any page (15-20 ms of
// CPU): a shorter reading holds that once or not at all, by chance. The caret's blinking changes
// nothing the page can see, so it does not hold this up; a page that is not still within 20 s is read
// as it is, with a line on standard error. QV_IDLE_TRACE=1 prints each process's CPU in each second of
// the reading, and what the engine writes, each line with the ms since the program started: JSC_*
// variables in the environment reach both programs alike (e.g. JSC_reportDFGCompileTimes=1
// JSC_reportFTLCompileTimes=1 show when the script compiler last worked).
// The baseline, measured in the same run, is the bare two-view program (bench/bare_webviews.cpp, which
// draws as the app draws, with the engine settings the app chooses for its web process) showing bench/bare_page.html: the same walk, timed the same way, on plain
// elements drawn by plain script from as many rows held in the page. Each step is set against the same
// step there: the start to the page drawn; History's list drawn; a key typed through the X server into
// the focused search box, to the frame that shows it; the final results of the whole word (those of
// the word, not of a part of it typed before), 200 ms after its last letter in both; the month's
// calendar (for the app also where its time went: the grid's first frame and each command's answer).
// Memory and CPU are read after the same rests. Needs an X display:
//   xvfb-run -a build/bench/page_bench [runs per size, default 5] [one size alone]
// QV_PAGE_BENCH_FIXTURES=<folder> keeps each size's seeded database there for the day and starts
// later runs from a copy of it. QV_PAGE_BENCH_STEPS=calendar-cold times the calendar opened cold
// alone (and the bare page's walk without its idle reading).
// The app runs in its measuring mode (QUORVANE_MEASURE_PAGE), where the page prints its own timings.
// Its first run makes twenty visits; its idle reading then is shown apart ("idle-after-20"), since the
// bare page rests after one. On that run, standard error gets what the page holds after each visit
// (elements, listeners, object addresses...), each process's anonymous memory at each rest, and with
// QV_LOG_GC=1 the script collector's log (JSC_logGC), whose "=> N kb" after a full collection is the
// live heap.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <unistd.h>

#include "db/mod.h"
#include "db/open.h"
#include "process_tree.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/x11_windows.h"

// Last: Xlib defines short macros (None, Status, Bool).
#include "support/xtest_keyboard.h"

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

// Seeds the home's database as `seed` does; with QV_PAGE_BENCH_FIXTURES naming a folder, through a
// copy kept there for the size and the day (the takes lie up to the hour the copy was made): a
// million takes take minutes to write.
void seed_home(const std::filesystem::path& data, int takes, int days)
{
    const char* kept = std::getenv("QV_PAGE_BENCH_FIXTURES");
    if (!kept || !*kept) return seed(data, takes, days);
    auto today = floor<std::chrono::days>(system_clock::now()).time_since_epoch().count();
    auto fixture = std::filesystem::path(kept) / fmt::format("takes-{}-days-{}-on-{}.sqlite3", takes, days, today);
    auto file = data / "com.quorvane.quorvane" / db::database_file_name;
    std::filesystem::create_directories(file.parent_path());
    std::error_code failed;
    if (!std::filesystem::exists(fixture)) {
        seed(data, takes, days);
        std::filesystem::create_directories(fixture.parent_path(), failed);
        // Written beside it, then renamed: a bench stopped while copying leaves no half fixture.
        auto part = fixture;
        part += ".part";
        if (!failed) std::filesystem::copy_file(file, part, std::filesystem::copy_options::overwrite_existing, failed);
        if (!failed) std::filesystem::rename(part, fixture, failed);
        if (failed) std::fprintf(stderr, "could not keep the fixture %s: %s\n", fixture.c_str(), failed.message().c_str());
        return;
    }
    std::filesystem::copy_file(fixture, file, failed);
    if (failed) {
        std::fprintf(stderr, "could not copy the fixture %s (%s): seeding anew\n", fixture.c_str(), failed.message().c_str());
        seed(data, takes, days);
    }
}

struct Figures {
    // The page's steps, "launch" (start to the start page drawn) and "idle-cpu-per-10s".
    std::map<std::string, double> ms;
    // Memory (PSS, anonymous PSS) read while the page rests: "start", "one-visit", "all-visits".
    std::map<std::string, std::pair<double, double>> mib;
    bool ok {false};
    // The idle field was focused with a collapsed caret: the idle reading is kept only then.
    bool caret_blinks {false};
};

double epoch_ms()
{
    return duration<double, std::milli>(system_clock::now().time_since_epoch()).count();
}

// Gives the main window (role "main"; one program runs at a time) the keyboard focus; false without
// the window.
bool focus_main_window(test::XTestKeyboard& keyboard)
{
    if (!keyboard.ready()) return false;
    test::X11Windows windows;
    for (const auto& window : windows.with_role("main")) {
        if (!window.viewable) continue;
        XSetInputFocus(keyboard.display.get(), window.id, RevertToParent, CurrentTime);
        XSync(keyboard.display.get(), False);
        return true;
    }
    return false;
}

// Gives the main window the keyboard focus and types `letter` through the X server (XTest), as a
// user's keys arrive; the wall-clock time of the press in ms since the epoch, or nothing without the
// window.
std::optional<double> type_into_main_window(test::XTestKeyboard& keyboard, char letter)
{
    if (!focus_main_window(keyboard)) return std::nullopt;
    KeySym keysym = XStringToKeysym(std::string(1, letter).c_str());
    double sent = epoch_ms();
    keyboard.tap(keyboard.code(keysym));
    return sent;
}

// Follows a program's measuring walk (the app's page and the bare page print the same lines): its
// steps, its memory at each rest, the key it asks for, and its CPU at rest after the walk.
// `details`: what the page holds and each process's memory, to standard error.
enum class IdleReading { Yes, No };

Figures follow(test::Child& child, steady_clock::time_point started, bool details, IdleReading idle = IdleReading::Yes)
{
    Figures out;
    test::XTestKeyboard keyboard;
    std::optional<double> key_sent;
    const char* word = std::getenv("QUORVANE_MEASURE_WORD");
    // With QV_IDLE_TRACE=1, what the engine writes (the JSC_* options in the environment reach both
    // programs: JSC_logGC=1, JSC_reportDFGCompileTimes=1...) and the walk's last steps, each with the
    // ms since the program started.
    bool trace = std::getenv("QV_IDLE_TRACE") != nullptr;
    auto since_start = [&] { return duration<double, std::milli>(steady_clock::now() - started).count(); };
    while (auto line = child.read_line(seconds(120))) {
        auto at = line->find("measure ");
        if (trace && (at == std::string::npos || line->find("measure idle-ready") != std::string::npos ||
                      line->find("measure caret") != std::string::npos))
            std::fprintf(stderr, "  %7.0f ms %s\n", since_start(), line->c_str());
        else if (line->find("[GC<") != std::string::npos && details) std::fprintf(stderr, "%s\n", line->c_str());
        if (at == std::string::npos) continue;
        std::istringstream words(line->substr(at + 8));
        std::string step;
        double ms = 0;
        words >> step >> ms;
        if (step == "start-drawn") {
            out.ms["launch"] = duration<double, std::milli>(steady_clock::now() - started).count();
            continue;
        }
        if (step == "visited") continue;
        if (step == "key-ready") {
            key_sent = type_into_main_window(keyboard, word ? word[0] : 'n');
            if (!key_sent) std::fprintf(stderr, "no main window to type into\n");
            continue;
        }
        if (step == "idle-ready") {
            if (!focus_main_window(keyboard)) std::fprintf(stderr, "no main window to focus\n");
            continue;
        }
        if (step == "caret") {
            // "caret <focused> <selection start> <selection end>": the idle reading counts only for a
            // focused field whose caret is collapsed, so that it blinks (a selection draws nothing).
            int focused = 0;
            long from = -1, to = -2;
            std::istringstream(line->substr(at + 8 + 6)) >> focused >> from >> to;
            out.caret_blinks = focused == 1 && from == to && from >= 0;
            if (!out.caret_blinks) std::fprintf(stderr, "the idle field is not focused with a collapsed caret: %s\n", line->c_str());
            continue;
        }
        if (step == "unsettled") {
            // "unsettled <animations> <changes>": the page still moved when the reading began.
            std::fprintf(stderr, "the page was not still before the idle reading: %s\n", line->c_str());
            continue;
        }
        if (step == "key-painted") {
            if (key_sent) out.ms["key-shown"] = ms - *key_sent;
            continue;
        }
        if (step == "held") {
            if (details) std::fprintf(stderr, "%s\n", line->substr(at).c_str());
            continue;
        }
        if (step == "rested") {
            std::string moment;
            std::istringstream(line->substr(at + 8 + 7)) >> moment;
            out.mib[moment] = tree_pss_mib(child.pid());
            if (details) {
                // Which process holds it: each one's anonymous memory, by name.
                std::string each;
                for (pid_t pid : bench::process_tree(child.pid()))
                    each += fmt::format(" {}={:.0f}", bench::process_name(pid), bench::pss_kib(pid, "Pss_Anon:") / 1024.0);
                std::fprintf(stderr, "anonymous MiB at %s:%s\n", moment.c_str(), each.c_str());
            }
            continue;
        }
        if (step == "done" && idle == IdleReading::No) {
            out.ok = true;
            break;
        }
        if (step == "done") {
            // Nothing changes on screen now but the caret. The reading waits first for the threads
            // that wind down after the page's last change (see winding_down_threads), in both programs
            // alike, so that it reads the page at rest and not the end of the walk.
            auto settling = steady_clock::now();
            while (bench::winding_down_threads(child.pid()) > 0 && steady_clock::now() - settling < seconds(40)) {
                auto read = child.read_line(milliseconds(250));
                if (read && trace) std::fprintf(stderr, "  %7.0f ms %s\n", since_start(), read->c_str());
            }
            if (int left = bench::winding_down_threads(child.pid()))
                std::fprintf(stderr, "%d helper thread(s) still there after 40 s; the idle reading begins anyway\n", left);
            // Then the CPU used over 30 s of that, given per 10 s. The engine does some work every 30 s
            // in any page (it looks at its memory: 15-20 ms), so a reading of 10 s would hold it or not by
            // chance, in one program and not in the other; 30 s hold it once in both.
            bench::TreeCpu cpu(child.pid());
            auto reading = steady_clock::now();
            if (trace)
                std::fprintf(stderr, "  %7.0f ms the idle reading begins, %.0f ms after the walk\n", since_start(),
                             duration<double, std::milli>(reading - settling).count());
            std::map<pid_t, double> last, last_thread;
            for (int second = 1; second <= 30; ++second) {
                for (auto until = reading + seconds(second); steady_clock::now() < until;) {
                    auto read = child.read_line(duration_cast<milliseconds>(until - steady_clock::now()));
                    if (read && trace) std::fprintf(stderr, "  %7.0f ms %s\n", since_start(), read->c_str());
                }
                cpu.poll();
                if (!trace) continue;
                // With QV_IDLE_TRACE=1: each process's CPU in each second of it, and the lines read meanwhile.
                std::string each;
                for (auto [pid, ms] : cpu.ms_by_process()) {
                    each += fmt::format(" {}={:.1f}", bench::process_name(pid), ms - last[pid]);
                    last[pid] = ms;
                }
                // and each thread that used more than 5 ms of it
                for (auto [tid, ms] : cpu.ms_by_thread()) {
                    if (ms - last_thread[tid] > 5)
                        each += fmt::format(" [{}/{}={:.1f}]", bench::process_name(cpu.process_of(tid)),
                                            bench::thread_name(cpu.process_of(tid), tid), ms - last_thread[tid]);
                    last_thread[tid] = ms;
                }
                std::fprintf(stderr, "  %7.0f ms idle second %d, ms of CPU:%s\n", since_start(), second, each.c_str());
            }
            if (out.caret_blinks) out.ms["idle-cpu-per-10s"] = cpu.ms() / 3;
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

// The app measured: the build's, or a copy named by QV_PAGE_BENCH_APP (so that a build may go on
// while the bench runs).
std::string app_binary()
{
    const char* named = std::getenv("QV_PAGE_BENCH_APP");
    return named && *named ? named : QV_APP_BINARY;
}

Figures run_app(const test::TempDir& home, int visits)
{
    auto env = environment(home);
    env["QUORVANE_MEASURE_PAGE"] = std::to_string(visits);
    if (const char* gc = std::getenv("QV_LOG_GC")) env["JSC_logGC"] = gc;
    auto started = steady_clock::now();
    // The web process writes the page's console to standard error: fold it into what is read.
    test::Child child({"/bin/sh", "-c", "exec \"$0\" 2>&1", app_binary()}, env);
    return follow(child, started, visits > 1);
}

// The app once more, for History opened in its calendar layout after the start (the layout kept from
// before, nothing asked ahead): the calendar's cold step, without the rest of the walk.
Figures run_app_calendar_cold(const test::TempDir& home)
{
    auto env = environment(home);
    env["QUORVANE_MEASURE_PAGE"] = "1";
    env["QUORVANE_MEASURE_WALK"] = "calendar-cold";
    auto started = steady_clock::now();
    test::Child child({"/bin/sh", "-c", "exec \"$0\" 2>&1", app_binary()}, env);
    return follow(child, started, false, IdleReading::No);
}

// The bare program with the bare page, holding as many takes over as many days.
Figures run_bare(const test::TempDir& home, int takes, int days, IdleReading idle)
{
    const char* word = std::getenv("QUORVANE_MEASURE_WORD");
    auto page = fmt::format("file://{}?takes={}&days={}&word={}", QV_BARE_PAGE, takes, days, word ? word : "needle");
    auto started = steady_clock::now();
    test::Child child({"/bin/sh", "-c", "exec \"$0\" \"$1\" 2>&1", QV_BARE_WEBVIEWS, page}, environment(home));
    return follow(child, started, false, idle);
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
    // QV_PAGE_BENCH_STEPS=calendar-cold: the calendar opened cold alone, against the bare page's
    // calendar (its walk without the idle reading), for a quicker look at that step.
    const char* steps_named = std::getenv("QV_PAGE_BENCH_STEPS");
    bool cold_only = steps_named && std::string_view(steps_named) == "calendar-cold";
    std::vector<std::pair<int, int>> sizes;
    // A million takes only when asked for (page_bench 3 1000000): its home takes minutes to make.
    for (auto size : {std::pair {300, 300}, std::pair {10'000, 365}, std::pair {100'000, 365}, std::pair {1'000'000, 365}})
        if ((only == 0 && size.first < 1'000'000) || size.first == only) sizes.push_back(size);
    // Each step against the bare page's same step; the calendar opened cold against the bare page's
    // calendar, which holds nothing ahead either.
    std::pair<const char*, const char*> steps[] = {
        {"launch", "launch"},           {"history-drawn", "history-drawn"},   {"key-shown", "key-shown"},
        {"search-results", "search-results"}, {"calendar-drawn", "calendar-drawn"}, {"calendar-cold", "calendar-drawn"},
        {"idle-cpu-per-10s", "idle-cpu-per-10s"}};

    std::printf("%-8s %-16s %24s %24s %9s\n", "takes", "step", "app min / median / max", "bare page min / med / max",
                "app÷bare");
    std::vector<std::pair<int, double>> cold_medians;
    for (auto [takes, days] : sizes) {
        test::TempDir home;
        seed_home(home / "data", takes, days);
        // By step and by moment (PSS, anonymous PSS); the app's "all-visits" from its first run only.
        std::map<std::string, std::vector<double>> app_ms, bare_ms, app_mib, app_anon, bare_mib, bare_anon;
        std::optional<double> idle_after_twenty;
        for (int r = 0; r < runs; ++r) {
            test::TempDir bare_home;
            auto bare = run_bare(bare_home, takes, days, cold_only ? IdleReading::No : IdleReading::Yes);
            if (bare.ok) {
                for (const auto& [step, value] : bare.ms) bare_ms[step].push_back(value);
                for (const auto& [moment, value] : bare.mib) {
                    bare_mib[moment].push_back(value.first);
                    bare_anon[moment].push_back(value.second);
                }
            }
            auto cold = run_app_calendar_cold(home);
            if (cold.ok)
                for (const auto& [step, value] : cold.ms)
                    if (step.starts_with("calendar-cold")) app_ms[step].push_back(value);
            if (cold_only) continue;
            auto app = run_app(home, r == 0 ? 20 : 1);
            if (!app.ok) continue;
            // The first run rests after twenty visits, the bare page after one: that reading is shown
            // on its own, and the ratio is of the runs that rest after one visit, as the bare page does.
            if (r == 0 && runs > 1 && app.ms.contains("idle-cpu-per-10s")) {
                idle_after_twenty = app.ms["idle-cpu-per-10s"];
                app.ms.erase("idle-cpu-per-10s");
            }
            for (const auto& [step, value] : app.ms) app_ms[step].push_back(value);
            for (const auto& [moment, value] : app.mib) {
                app_mib[moment].push_back(value.first);
                app_anon[moment].push_back(value.second);
            }
        }
        for (auto [step, bare_step] : steps) {
            if (cold_only && app_ms[step].empty()) continue;
            auto a = spread(app_ms[step]);
            auto b = spread(bare_ms[bare_step]);
            std::printf("%-8d %-16s %7.0f / %6.0f / %6.0f  %7.0f / %6.0f / %6.0f %8.2fx%s\n", takes, step, a.min, a.median,
                        a.max, b.min, b.median, b.max, b.median > 0 ? a.median / b.median : 0.0,
                        std::string(step) == "idle-cpu-per-10s"
                            ? fmt::format("  (ms of CPU; readings with a blinking caret: app {} of {}, bare {} of {})",
                                          app_ms[step].size(), runs > 1 ? runs - 1 : runs, bare_ms[step].size(), runs)
                                  .c_str()
                            : "");
        }
        // Where the app's History and calendar steps went (History's first visit, the calendar's,
        // and the calendar opened cold): the view's or the grid's first frame, and each command's
        // answer from the click (first byte, last byte) and its size in KiB.
        for (const auto& [step, values] : app_ms) {
            bool detail = (step.starts_with("calendar-") && step != "calendar-drawn" && step != "calendar-cold") ||
                          (step.starts_with("history-") && step != "history-drawn");
            if (!detail) continue;
            auto a = spread(values);
            std::printf("%-8d %-34s %7.1f / %6.1f / %6.1f\n", takes, step.c_str(), a.min, a.median, a.max);
        }
        // Memory at rest: the start and one visit against the bare page's same rests; twenty visits
        // against its one.
        for (auto [moment, bare_moment] : {std::pair {"start", "start"}, std::pair {"one-visit", "one-visit"},
                                           std::pair {"all-visits", "one-visit"}}) {
            if (app_mib[moment].empty() || bare_mib[bare_moment].empty()) continue;
            auto a = spread(app_mib[moment]);
            auto b = spread(bare_mib[bare_moment]);
            auto aa = spread(app_anon[moment]).median;
            auto ba = spread(bare_anon[bare_moment]).median;
            std::printf("%-8d %-16s %7.0f / %6.0f / %6.0f  %7.0f / %6.0f / %6.0f %8.2fx  MiB PSS; anonymous %.0f / %.0f = %.2fx\n",
                        takes, fmt::format("pss-{}", moment).c_str(), a.min, a.median, a.max, b.min, b.median, b.max,
                        a.median / b.median, aa, ba, ba > 0 ? aa / ba : 0.0);
        }
        if (!app_mib["one-visit"].empty() && !app_mib["all-visits"].empty())
            std::printf("%-8d %-16s %+.1f %% PSS, %+.1f %% anonymous, from one visit to twenty (first run)\n", takes,
                        "growth", 100.0 * (app_mib["all-visits"][0] - app_mib["one-visit"][0]) / app_mib["one-visit"][0],
                        100.0 * (app_anon["all-visits"][0] - app_anon["one-visit"][0]) / app_anon["one-visit"][0]);
        if (idle_after_twenty)
            std::printf("%-8d %-16s %.0f ms of CPU per 10 s at rest after twenty visits (first run)\n", takes,
                        "idle-after-20", *idle_after_twenty);
        if (!app_ms["calendar-cold"].empty()) cold_medians.emplace_back(takes, spread(app_ms["calendar-cold"]).median);
    }
    // How the cold calendar grows with the takes: each size's median against the smallest size's.
    for (auto [takes, median] : cold_medians)
        std::printf("%-8d %-16s %.2fx the calendar opened cold with %d takes\n", takes, "cold-growth",
                    median / cold_medians.front().second, cold_medians.front().first);
    return 0;
}
