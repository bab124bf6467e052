// Storage at 100,000 takes: each command against a plain query of the same rows on a bare SQLite
// connection, measured in the same run; the ratios are printed at the end. The slow ones run for at
// least a second each, so that the first, cold pass does not stand for the whole.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sqlite3.h>

#include <filesystem>
#include <map>
#include <random>

#include "db/mod.h"
#include "db/open.h"
#include "db/takes.h"
#include "db/usage.h"
#include "recordings.h"
#include "support/temp_dir.h"

using namespace qv;
using namespace std::chrono;

namespace {

constexpr int take_count = 100'000;

struct World {
    test::TempDir dir;
    std::filesystem::path file = dir / "quorvane.sqlite3";
    std::filesystem::path recordings = dir / "recordings";
    std::shared_ptr<db::Pool> pool;
    sqlite3* bare {nullptr};
    std::string day_from, day_to;
    std::string year_from;  // a year before the newest take: every usage row (the takes span 347 days)

    World()
    {
        pool = *db::open_database(file);
        std::filesystem::create_directories(recordings);
        const char* words[] = {"alpha", "bravo", "charlie", "delta", "echo", "foxtrot", "golf", "hotel", "india",
                               "juliet", "kilo", "lima", "mike", "november", "oscar", "papa", "quebec", "romeo"};
        std::mt19937 random(7);
        auto start = sys_days {year {2025} / 1 / 1};
        auto tx = *pool->begin();
        for (int i = 0; i < take_count; ++i) {
            std::string text;
            for (int w = 0; w < 24; ++w) text += std::string(words[random() % std::size(words)]) + " ";
            if (i % 1000 == 0) text += "needle";
            auto when = db::stored_time(start + seconds {i * 300LL} + milliseconds {random() % 1000});
            auto id = fmt::format("{:08}-0000-4000-8000-000000000000", i);
            auto file = id + ".wav";
            (void)tx.execute("INSERT INTO takes (id, transcript, output, duration_ms, latency_ms, word_count, "
                             "transcription_model, status, audio_file, peaks, created_at) "
                             "VALUES (?1, ?2, ?2, 4000, 900, 24, 'model', ?3, ?4, '1 2 3 4 5 6 7 8', ?5)",
                             {id, text, i % 50 == 0 ? "error" : "ok", file, when});
            (void)tx.execute("INSERT INTO usage (id, created_at, words, duration_ms) VALUES (?1, ?2, 24, 4000)",
                             {id, when});
            std::FILE* f = std::fopen((recordings / file).c_str(), "wb");
            if (f) std::fclose(f);
        }
        (void)tx.commit();
        (void)pool->execute("ANALYZE");
        auto middle = start + seconds {take_count / 2 * 300LL};
        day_from = db::stored_time(floor<days>(middle));
        day_to = db::stored_time(floor<days>(middle) + days {1});
        year_from = db::stored_time(start + seconds {(take_count - 1) * 300LL} - days {365});
        sqlite3_open_v2(file.c_str(), &bare, SQLITE_OPEN_READWRITE, nullptr);
    }
    ~World() { sqlite3_close(bare); }

    // Steps a statement over all its rows, touching every column.
    void plain(const std::string& sql, benchmark::State& state)
    {
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(bare, sql.c_str(), -1, &stmt, nullptr);
        std::size_t bytes = 0;
        while (sqlite3_step(stmt) == SQLITE_ROW)
            for (int i = 0; i < sqlite3_column_count(stmt); ++i) bytes += sqlite3_column_bytes(stmt, i);
        sqlite3_finalize(stmt);
        benchmark::DoNotOptimize(bytes);
    }
};

World& world()
{
    static World w;
    return w;
}

void answer(const std::vector<db::Take>& takes)
{
    benchmark::DoNotOptimize(db::takes_to_json(takes));
}

void list_takes_newest_300(benchmark::State& state)
{
    for (auto _ : state) answer(*db::list_takes(*world().pool, std::nullopt, std::nullopt, std::nullopt));
}
void baseline_newest_300(benchmark::State& state)
{
    for (auto _ : state) world().plain("SELECT * FROM takes ORDER BY created_at DESC LIMIT 300", state);
}
// A search through list_takes, and the plain LIKE scan it replaced, for the same needle and limit.
void search_takes(benchmark::State& state, const char* needle, std::int64_t limit)
{
    for (auto _ : state) answer(*db::list_takes(*world().pool, std::nullopt, limit, std::string(needle)));
}
void like_scan(benchmark::State& state, const char* needle, std::int64_t limit)
{
    auto sql = fmt::format("SELECT * FROM takes WHERE transcript LIKE '%{0}%' OR output LIKE '%{0}%' "
                           "ORDER BY created_at DESC LIMIT {1}",
                           needle, limit);
    for (auto _ : state) world().plain(sql, state);
}
// "needle" is in one take of a thousand; "alpha" in most takes, so 300 of them are met early; the
// last pair answers every match of the rare needle (no limit).
void list_takes_search(benchmark::State& state) { search_takes(state, "needle", db::default_list_limit); }
void baseline_like_scan(benchmark::State& state) { like_scan(state, "needle", db::default_list_limit); }
void list_takes_search_common(benchmark::State& state) { search_takes(state, "alpha", db::default_list_limit); }
void baseline_like_scan_common(benchmark::State& state) { like_scan(state, "alpha", db::default_list_limit); }
void list_takes_search_all(benchmark::State& state) { search_takes(state, "needle", -1); }
void baseline_like_scan_all(benchmark::State& state) { like_scan(state, "needle", -1); }

std::uintmax_t size_of(const std::filesystem::path& file)
{
    std::error_code ec;
    auto size = std::filesystem::file_size(file, ec);
    return ec ? 0 : size;
}

// The file's size with and without the search index (compact copies), and the one-off filling of the
// index when this build first opens a file of 100,000 takes made without it.
void report_search_index()
{
    auto& w = world();
    auto with = w.dir / "with_index.sqlite3";
    auto without = w.dir / "without_index.sqlite3";
    (void)w.pool->execute(fmt::format("VACUUM INTO '{}'", with.string()));
    (void)w.pool->execute(fmt::format("VACUUM INTO '{}'", without.string()));
    sqlite3* raw = nullptr;
    sqlite3_open_v2(without.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_exec(raw,
                 "DROP TRIGGER takes_search_insert; DROP TRIGGER takes_search_delete; DROP TRIGGER takes_search_update;"
                 "DROP TABLE takes_search; DROP TABLE takes_search_keys; VACUUM;",
                 nullptr, nullptr, nullptr);
    sqlite3_close(raw);
    auto bytes_without = size_of(without);
    auto bytes_with = size_of(with);
    auto started = steady_clock::now();
    auto opened = db::open_database(without);
    auto first_open = duration_cast<milliseconds>(steady_clock::now() - started).count();
    started = steady_clock::now();
    auto again = db::open_database(with);
    auto plain_open = duration_cast<milliseconds>(steady_clock::now() - started).count();
    std::printf("\nsearch index at %d takes: file %.1f MiB without it, %.1f MiB with it (+%.0f %%)\n", take_count,
                bytes_without / 1048576.0, bytes_with / 1048576.0,
                bytes_without ? 100.0 * (double(bytes_with) - double(bytes_without)) / double(bytes_without) : 0.0);
    std::printf("first open of a file without it (fills it): %lld ms; open of a file with it: %lld ms%s\n",
                static_cast<long long>(first_open), static_cast<long long>(plain_open),
                opened.ok() && again.ok() ? "" : "  (an open failed)");
}
void takes_between_one_day(benchmark::State& state)
{
    for (auto _ : state) answer(*db::takes_between(*world().pool, world().day_from, world().day_to));
}
void baseline_one_day(benchmark::State& state)
{
    auto sql = fmt::format("SELECT * FROM takes WHERE created_at >= '{}' AND created_at < '{}' ORDER BY created_at DESC",
                           world().day_from, world().day_to);
    for (auto _ : state) world().plain(sql, state);
}
void take_stats(benchmark::State& state)
{
    for (auto _ : state) benchmark::DoNotOptimize(db::take_stats_json(*db::take_stats(*world().pool)).dump());
}
void baseline_count(benchmark::State& state)
{
    for (auto _ : state) world().plain("SELECT COUNT(*) FROM takes WHERE status = 'ok'", state);
}
// The calendar's year of usage (all 100,000 rows), as the page asks for it ("...Z"), against the plain
// query of the same rows in the same order.
void usage_since_year(benchmark::State& state)
{
    auto from = world().year_from.substr(0, 19) + ".000Z";
    for (auto _ : state) benchmark::DoNotOptimize(*db::usage_since_json(*world().pool, from));
}
void usage_since_rows_only(benchmark::State& state)
{
    auto from = world().year_from.substr(0, 19) + ".000Z";
    for (auto _ : state) benchmark::DoNotOptimize(*db::usage_since(*world().pool, from));
}
// What the calendar asks for in its place: the day totals of the same year (a bound per midnight,
// 372 of them), the last month's days with each record's words.
void usage_days_year(benchmark::State& state)
{
    std::vector<system_clock::time_point> bounds;
    auto first = ceil<days>(*db::parse_rfc3339(world().year_from));
    for (int d = 0; d <= 371; ++d) bounds.push_back(first + days {d});
    for (auto _ : state) benchmark::DoNotOptimize(db::usage_days_to_json(*db::usage_days(*world().pool, bounds, 341, 371)).dump());
}
void baseline_usage(benchmark::State& state)
{
    auto sql = fmt::format("SELECT created_at, words, duration_ms FROM usage WHERE created_at >= '{}' ORDER BY created_at",
                           world().year_from);
    for (auto _ : state) world().plain(sql, state);
}
void startup_repair_and_orphans(benchmark::State& state)
{
    for (auto _ : state) {
        auto pool = db::open_database(world().file);
        benchmark::DoNotOptimize(*remove_orphan_recordings(**pool, world().recordings));
    }
}
// The recordings step that the window waits for: the folder listed with the kinds its listing gives, and
// one question about the listed names (the rest runs in the background once the window is up).
void startup_recordings_survey(benchmark::State& state)
{
    for (auto _ : state) benchmark::DoNotOptimize(survey_recordings(*world().pool, world().recordings)->given_up.size());
}
void open_only(benchmark::State& state)
{
    for (auto _ : state) benchmark::DoNotOptimize(db::open_database(world().file).ok());
}
void orphans_only(benchmark::State& state)
{
    for (auto _ : state) benchmark::DoNotOptimize(*remove_orphan_recordings(*world().pool, world().recordings));
}
void baseline_list_recordings(benchmark::State& state)
{
    for (auto _ : state) {
        world().plain("SELECT audio_file FROM takes WHERE audio_file IS NOT NULL", state);
        std::size_t n = 0;
        for (const auto& e : std::filesystem::directory_iterator(world().recordings)) n += e.path().native().size();
        benchmark::DoNotOptimize(n);
    }
}

// Pairs of (command, baseline) in the order printed.
const std::pair<const char*, const char*> pairs[] = {
    {"list_takes_newest_300", "baseline_newest_300"},
    {"list_takes_search", "baseline_like_scan"},
    {"list_takes_search_common", "baseline_like_scan_common"},
    {"list_takes_search_all", "baseline_like_scan_all"},
    {"takes_between_one_day", "baseline_one_day"},
    {"take_stats", "baseline_count"},
    {"usage_since_year", "baseline_usage"},
    {"usage_since_rows_only", "baseline_usage"},
    {"usage_days_year", "baseline_usage"},
    {"startup_repair_and_orphans", "baseline_list_recordings"},
    {"startup_recordings_survey", "baseline_list_recordings"},
};

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const auto& run : runs)
            if (run.run_type == Run::RT_Iteration) {
                auto name = run.benchmark_name();
                times[name.substr(0, name.find('/'))] = run.GetAdjustedRealTime();
                cpu[name.substr(0, name.find('/'))] = run.GetAdjustedCPUTime();
            }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;  // milliseconds
    std::map<std::string, double> cpu;    // milliseconds of the process's CPU time
};

}  // namespace

BENCHMARK(list_takes_newest_300)->Unit(benchmark::kMillisecond);
BENCHMARK(baseline_newest_300)->Unit(benchmark::kMillisecond);
BENCHMARK(list_takes_search)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(baseline_like_scan)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(list_takes_search_common)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(baseline_like_scan_common)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(list_takes_search_all)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(baseline_like_scan_all)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(takes_between_one_day)->Unit(benchmark::kMillisecond);
BENCHMARK(baseline_one_day)->Unit(benchmark::kMillisecond);
BENCHMARK(take_stats)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(baseline_count)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(usage_since_year)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(usage_since_rows_only)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(usage_days_year)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(baseline_usage)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(startup_repair_and_orphans)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(startup_recordings_survey)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(open_only)->Unit(benchmark::kMillisecond);
BENCHMARK(orphans_only)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(baseline_list_recordings)->Unit(benchmark::kMillisecond)->MinTime(1.0);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    world();  // the 100,000 takes are made before any timing
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Wall time, and CPU time (on a busy machine the wall time also holds the waits for a processor;
    // every command here runs on the calling thread).
    std::printf("\n%-28s %10s %10s %8s %10s %10s %8s\n", "command", "ms", "baseline", "ratio", "CPU ms", "baseline",
                "ratio");
    for (const auto& [command, baseline] : pairs) {
        if (!reporter.times.contains(command) || !reporter.times.contains(baseline)) continue;
        double c = reporter.times[command], b = reporter.times[baseline];
        double cc = reporter.cpu[command], bc = reporter.cpu[baseline];
        std::printf("%-28s %10.3f %10.3f %7.2fx %10.3f %10.3f %7.2fx%s\n", command, c, b, c / b, cc, bc, cc / bc,
                    c < 30.0 ? "" : "  (over 30 ms)");
    }
    report_search_index();
    benchmark::Shutdown();
    return 0;
}
