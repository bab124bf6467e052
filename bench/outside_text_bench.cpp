// Every pass over text from outside the process on the worst patterns found for it, from 1 MiB to
// 8 MiB (the most a provider's answer may hold): masking addresses' passwords and quoted keys, taking
// out control codes, wording a stored failure again, and a provider's error answer read whole (JSON,
// cleaning, masking). Each step runs alternately with its baseline in every iteration: a copy of the
// same text, byte by byte, into a new text (the least any pass that writes a cleaned copy must do).
// The table gives min/median/max of the step's thread CPU time over the repetitions, the ratio to the
// baseline, and how much the time grows when the text doubles (about 2 for a linear pass; 4 or more
// was the in-place masking this replaced).
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "ai/transcribe.h"
#include "error_texts.h"
#include "http.h"
#include "log.h"
#include "outside_text.h"
#include "paired_timing.h"

namespace {

using namespace qv;

// `unit` repeated to exactly `size` bytes.
std::string repeated(std::string_view unit, std::size_t size)
{
    std::string out;
    out.reserve(size + unit.size());
    while (out.size() < size) out.append(unit);
    out.resize(size);
    return out;
}

std::size_t mib(const benchmark::State& state)
{
    return static_cast<std::size_t>(state.range(0)) << 20;
}

// The baseline: one pass that appends every byte to a new text.
std::string copied(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) out.push_back(c);
    return out;
}

template <class Step>
void paired(benchmark::State& state, const std::string& text, Step step)
{
    bench::paired(state, step, [&] { benchmark::DoNotOptimize(copied(text)); });
}

// An address with a password every eight bytes (the text that froze the window).
constexpr std::string_view addresses = "://a:b@ ";
const std::string key = "sk-live-0123456789abcdef";

void mask_addresses(benchmark::State& state)
{
    auto text = repeated(addresses, mib(state));
    paired(state, text, [&] { benchmark::DoNotOptimize(mask_secrets(text, {key})); });
}

void mask_quoted_keys(benchmark::State& state)
{
    auto text = repeated(key + " ", mib(state));
    paired(state, text, [&] { benchmark::DoNotOptimize(mask_secrets(text, {key})); });
}

// A key that almost matches at every position: a search that compares it at each one is quadratic in
// the key's length.
void mask_near_miss_key(benchmark::State& state)
{
    auto text = repeated("a", mib(state));
    std::string near_miss = std::string(63, 'a') + "b";
    paired(state, text, [&] { benchmark::DoNotOptimize(mask_secrets(text, {near_miss, "b" + std::string(63, 'a')})); });
}

void clean_control_codes_step(benchmark::State& state)
{
    auto text = repeated("\x1b[31m\r\n\x07\xff\x1b]0;t\x07", mib(state));
    paired(state, text, [&] { benchmark::DoNotOptimize(clean_control_codes(text)); });
}

void restate_stored_failure(benchmark::State& state)
{
    auto text = "network error: " + repeated(addresses, mib(state) - 15);
    paired(state, text, [&] { benchmark::DoNotOptimize(restate_error(text, Language::Chinese)); });
}

// A provider refuses with an error message made of addresses: the whole answer is read, cleaned and
// masked as a dictation does.
void provider_error_answer(benchmark::State& state)
{
    HttpResponse response;
    response.status = 400;
    response.headers = {{"content-type", "application/json"}};
    const std::string open = R"({"error":{"message":")", close = R"("}})";
    response.body = open + repeated(addresses, mib(state) - open.size() - close.size()) + close;
    paired(state, response.body, [&] {
        benchmark::DoNotOptimize(ai::read_provider_response(response, "whisper-cpp", {key}));
    });
}

void sizes(benchmark::internal::Benchmark* b)
{
    for (int size : {1, 2, 4, 8}) b->Arg(size);
    b->Repetitions(5)->Unit(benchmark::kMillisecond)->MinTime(0.05);
}

BENCHMARK(mask_addresses)->Apply(sizes);
BENCHMARK(mask_quoted_keys)->Apply(sizes);
BENCHMARK(mask_near_miss_key)->Apply(sizes);
BENCHMARK(clean_control_codes_step)->Apply(sizes);
BENCHMARK(restate_stored_failure)->Apply(sizes);
BENCHMARK(provider_error_answer)->Apply(sizes);

struct Figures {
    std::vector<double> step_ms, baseline_ms;
};

class TableReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const auto& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
            auto name = run.run_name.function_name;
            auto size = std::stoi(run.run_name.args);
            auto& figures = m_figures[name][size];
            figures.step_ms.push_back(run.counters.at("measured_ms").value);
            figures.baseline_ms.push_back(run.counters.at("baseline_ms").value);
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void print_table() const
    {
        std::printf("\nthread CPU ms over 5 repetitions; ratio = median step / median baseline (a byte copy); "
                    "x2 = median at this size / median at half the size\n");
        std::printf("%-26s %5s %9s %9s %9s %9s %8s %6s\n", "step", "MiB", "min", "median", "max", "baseline", "ratio",
                    "x2");
        for (const auto& [name, by_size] : m_figures) {
            double previous = 0;
            for (const auto& [size, figures] : by_size) {
                auto step = figures.step_ms;
                std::sort(step.begin(), step.end());
                double median = step[step.size() / 2];
                double baseline = median_of(figures.baseline_ms);
                char growth[16] = "";
                if (previous > 0) std::snprintf(growth, sizeof growth, "%.2f", median / previous);
                std::printf("%-26s %5d %9.2f %9.2f %9.2f %9.2f %7.1fx %6s\n", name.c_str(), size, step.front(), median,
                            step.back(), baseline, median / baseline, growth);
                previous = median;
            }
        }
    }

private:
    static double median_of(std::vector<double> values)
    {
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    }

    std::map<std::string, std::map<int, Figures>> m_figures;
};

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // The provider's refusal is logged as a warning: the text is made, the line is not written.
    log::Config quiet;
    quiet.to_stdout = false;
    quiet.default_level = log::Level::Error;
    (void)log::Logger::global().configure(quiet);
    // Texts of megabytes are otherwise mapped afresh for every copy and handed back when freed: on a
    // virtual machine that counts a page fault per 4 KiB, the step from 1 to 2 MiB then measures the
    // kernel's page faults (tens of times the copy itself), not the passes. Kept in the heap, every
    // step and its baseline reuse memory alike.
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 1024 * 1024 * 1024);
    TableReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_table();
    benchmark::Shutdown();
    return 0;
}
