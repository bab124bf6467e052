// Timing a step against its baseline in one run: both run alternately in every iteration, timed in the
// calling thread's CPU time (so that other processes on a busy machine weigh less), and reported as the
// counters measured_ms, baseline_ms and ratio (of the totals), with ratio_min, ratio_median and ratio_max
// of single iterations. One untimed pair goes first: the first large allocations of a process are paid
// in page faults (here ~6 ms a megabyte), which would fall on whichever side happened to run first.
// Shared by the benchmarks under bench/.
#pragma once

#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <vector>

namespace qv::bench {

inline double thread_cpu_seconds()
{
    timespec ts {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

template <class Measured, class Baseline>
void paired(benchmark::State& state, Measured measured, Baseline baseline)
{
    baseline();
    measured();
    double measured_s = 0, baseline_s = 0;
    std::vector<double> ratios;
    for (auto _ : state) {
        double t0 = thread_cpu_seconds();
        baseline();
        double t1 = thread_cpu_seconds();
        measured();
        double t2 = thread_cpu_seconds();
        baseline_s += t1 - t0;
        measured_s += t2 - t1;
        if (t1 > t0) ratios.push_back((t2 - t1) / (t1 - t0));
    }
    double n = static_cast<double>(state.iterations());
    state.counters["measured_ms"] = measured_s / n * 1e3;
    state.counters["baseline_ms"] = baseline_s / n * 1e3;
    state.counters["ratio"] = baseline_s > 0 ? measured_s / baseline_s : 0.0;
    if (!ratios.empty()) {
        std::sort(ratios.begin(), ratios.end());
        state.counters["ratio_min"] = ratios.front();
        state.counters["ratio_median"] = ratios[ratios.size() / 2];
        state.counters["ratio_max"] = ratios.back();
    }
}

}  // namespace qv::bench
