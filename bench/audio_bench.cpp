// Audio codecs over a 295-second recording (the longest a dictation runs), each against a baseline run
// alternately with it in the same iterations:
//   resampling to 16 kHz at 44.1 and 48 kHz  vs libsoxr (HQ, one thread, fed in blocks of 4096 samples)
//                                            on the same input: aim <= 1x;
//   Ogg Opus encoding                        vs bare libopus calls on the same frames: aim <= 1.03x;
//   WAV writing, WAV reading, waveform text  vs copying the recording once.
// The resampler's portable form (for processors without AVX2) is measured against libsoxr too, and its
// direct formula once per rate against the fast path it must match.
#include <benchmark/benchmark.h>
#include <opus.h>
#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <numbers>
#include <random>
#include <string>

#include "audio/opus.h"
#include "audio/resample.h"
#include "audio/wav.h"
#include "paired_timing.h"

namespace {

constexpr double recording_seconds = 295.0;

// Speech-like test signal: a few drifting partials under noise.
std::vector<float> recording(std::uint32_t rate)
{
    std::mt19937 rng(42);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    std::size_t n = static_cast<std::size_t>(recording_seconds * rate);
    std::vector<float> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        double t = static_cast<double>(i) / rate;
        double f = 180.0 + 40.0 * std::sin(2 * std::numbers::pi * 0.3 * t);
        out[i] = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * f * t) + 0.1 * std::sin(2 * std::numbers::pi * 3.1 * f * t)) +
                 noise(rng);
    }
    return out;
}

const std::vector<float>& input_at(std::uint32_t rate)
{
    static std::map<std::uint32_t, std::vector<float>> cache;
    auto it = cache.find(rate);
    if (it == cache.end()) it = cache.emplace(rate, recording(rate)).first;
    return it->second;
}

using qv::bench::paired;

// libsoxr (HQ, one thread) as it is used on a stream: the input fed in blocks of 4096 samples, then
// flushed. Its output equals one soxr_oneshot call over the whole buffer (checked once, see main), and
// it is several times faster than that call, which goes through soxr's own block-wise reader: the fair
// form to set the resampler against.
std::vector<float> soxr_resample(const std::vector<float>& in, std::uint32_t rate)
{
    std::size_t out_len = static_cast<std::size_t>(std::llround(in.size() * 16000.0 / rate)) + 64;
    soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    soxr_error_t error = nullptr;
    soxr_t soxr = soxr_create(rate, 16000, 1, &error, nullptr, &quality, &runtime);
    std::vector<float> out(out_len);
    if (error) return {};
    constexpr std::size_t block = 4096;
    std::size_t read = 0, written = 0;
    while (true) {
        std::size_t n = std::min(block, in.size() - read);
        std::size_t used = 0, made = 0;
        // No input (nullptr) asks for the rest once the whole recording is in.
        soxr_process(soxr, n ? in.data() + read : nullptr, n, &used, out.data() + written, out.size() - written, &made);
        read += used;
        written += made;
        if (n == 0 && made == 0) break;
    }
    soxr_delete(soxr);
    out.resize(written);
    return out;
}

// The same with one soxr_oneshot call over the whole buffer.
std::vector<float> soxr_oneshot_resample(const std::vector<float>& in, std::uint32_t rate)
{
    std::size_t out_len = static_cast<std::size_t>(std::llround(in.size() * 16000.0 / rate)) + 64;
    soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    std::vector<float> out(out_len);
    std::size_t done = 0;
    soxr_oneshot(rate, 16000, 1, in.data(), in.size(), nullptr, out.data(), out.size(), &done, nullptr, &quality, &runtime);
    out.resize(done);
    return out;
}

// The largest difference between the two forms of soxr, in samples.
void check_soxr_forms()
{
    for (std::uint32_t rate : {44100u, 48000u}) {
        auto streamed = soxr_resample(input_at(rate), rate);
        auto whole = soxr_oneshot_resample(input_at(rate), rate);
        float most = 0;
        for (std::size_t i = 0; i < std::min(streamed.size(), whole.size()); ++i)
            most = std::max(most, std::abs(streamed[i] - whole[i]));
        std::printf("libsoxr at %u Hz, blocks of 4096 against one call: %zu and %zu samples out, largest difference %g\n",
                    rate, streamed.size(), whole.size(), static_cast<double>(most));
    }
}

// The encoder work of an upload without the Ogg layer: conversion, frames and packets only.
std::size_t bare_opus(const std::vector<float>& in)
{
    int error = 0;
    OpusEncoder* encoder = opus_encoder_create(16000, 1, OPUS_APPLICATION_VOIP, &error);
    opus_encoder_ctl(encoder, OPUS_SET_BITRATE(24000));
    auto pcm = qv::audio::samples_to_i16(in);
    std::vector<unsigned char> packet(4000);
    std::size_t total = 0;
    opus_int16 frame[320];
    const std::size_t frames = std::max<std::size_t>(1, (pcm.size() + 319) / 320);
    for (std::size_t k = 0; k < frames; ++k) {
        std::memset(frame, 0, sizeof frame);
        std::size_t first = k * 320;
        if (first < pcm.size())
            std::memcpy(frame, pcm.data() + first, std::min<std::size_t>(320, pcm.size() - first) * sizeof(opus_int16));
        total += static_cast<std::size_t>(opus_encode(encoder, frame, 320, packet.data(), 4000));
    }
    opus_encoder_destroy(encoder);
    return total;
}

// Baseline of the WAV and peaks figures: copying the recording once.
void copy_recording(const std::vector<float>& in)
{
    std::vector<float> copy(in.begin(), in.end());
    benchmark::DoNotOptimize(copy.data());
}

void BM_ResampleVsSoxr(benchmark::State& state)
{
    auto rate = static_cast<std::uint32_t>(state.range(0));
    const auto& in = input_at(rate);
    paired(
        state, [&] { benchmark::DoNotOptimize(qv::audio::resample_to_16k(in, rate)); },
        [&] { benchmark::DoNotOptimize(soxr_resample(in, rate)); });
}
BENCHMARK(BM_ResampleVsSoxr)->Arg(44100)->Arg(48000)->Iterations(9)->Unit(benchmark::kMillisecond);

// The same with the portable form of the sums, which machines without AVX2 run.
void BM_ResamplePortableVsSoxr(benchmark::State& state)
{
    auto rate = static_cast<std::uint32_t>(state.range(0));
    const auto& in = input_at(rate);
    paired(
        state,
        [&] { benchmark::DoNotOptimize(qv::audio::resample_to_16k(in, rate, qv::audio::ResampleKernel::Portable)); },
        [&] { benchmark::DoNotOptimize(soxr_resample(in, rate)); });
}
BENCHMARK(BM_ResamplePortableVsSoxr)->Arg(44100)->Arg(48000)->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_DirectFormulaVsFast(benchmark::State& state)
{
    auto rate = static_cast<std::uint32_t>(state.range(0));
    const auto& in = input_at(rate);
    paired(
        state, [&] { benchmark::DoNotOptimize(qv::audio::resample_to_16k_direct(in, rate)); },
        [&] { benchmark::DoNotOptimize(qv::audio::resample_to_16k(in, rate)); });
}
BENCHMARK(BM_DirectFormulaVsFast)->Arg(44100)->Arg(48000)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_OggOpusVsBareOpus(benchmark::State& state)
{
    const auto& in = input_at(16000);
    paired(
        state, [&] { benchmark::DoNotOptimize(qv::audio::encode_ogg_opus(in)); },
        [&] { benchmark::DoNotOptimize(bare_opus(in)); });
}
BENCHMARK(BM_OggOpusVsBareOpus)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_EncodeWavVsCopy(benchmark::State& state)
{
    const auto& in = input_at(16000);
    paired(
        state, [&] { benchmark::DoNotOptimize(qv::audio::encode_wav(in)); }, [&] { copy_recording(in); });
}
BENCHMARK(BM_EncodeWavVsCopy)->Iterations(20)->Unit(benchmark::kMillisecond);

void BM_DecodeWavVsCopy(benchmark::State& state)
{
    const auto& in = input_at(16000);
    std::string wav = qv::audio::encode_wav(in);
    paired(
        state, [&] { benchmark::DoNotOptimize(qv::audio::decode_wav(wav)); }, [&] { copy_recording(in); });
}
BENCHMARK(BM_DecodeWavVsCopy)->Iterations(20)->Unit(benchmark::kMillisecond);

void BM_WaveformPeaksVsCopy(benchmark::State& state)
{
    const auto& in = input_at(16000);
    paired(
        state, [&] { benchmark::DoNotOptimize(qv::audio::waveform_peaks(in)); }, [&] { copy_recording(in); });
}
BENCHMARK(BM_WaveformPeaksVsCopy)->Iterations(20)->Unit(benchmark::kMillisecond);

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const auto& run : runs) {
            auto ratio = run.counters.find("ratio");
            if (run.run_type != Run::RT_Iteration || run.error_occurred || ratio == run.counters.end()) continue;
            auto counter = [&](const char* name) {
                auto it = run.counters.find(name);
                return it == run.counters.end() ? 0.0 : it->second.value;
            };
            m_ratios.push_back({run.benchmark_name(), ratio->second.value, counter("ratio_min"), counter("ratio_median"),
                                counter("ratio_max")});
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void print_ratios() const
    {
        std::printf("\nmeasured / baseline (thread CPU time, alternating in one run): totals, then min / median / max of the iterations\n");
        for (const auto& r : m_ratios)
            std::printf("  %-50s %8.3f   %6.3f / %6.3f / %6.3f%s\n", r.name.c_str(), r.total, r.min, r.median, r.max,
                        aim(r.name));
    }

private:
    static const char* aim(const std::string& name)
    {
        if (name.rfind("BM_ResampleVsSoxr", 0) == 0) return "   (aim <= 1.0)";
        if (name.rfind("BM_OggOpusVsBareOpus", 0) == 0) return "   (aim <= 1.03)";
        return "";
    }

    struct Ratios {
        std::string name;
        double total, min, median, max;
    };
    std::vector<Ratios> m_ratios;
};

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_ratios();
    check_soxr_forms();
    benchmark::Shutdown();
    return 0;
}
