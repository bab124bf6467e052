// From a stop request to the paste keystroke being issued, for 5 s, 60 s and 295 s recordings: the real
// waveform, WAV and upload encoders, the real HTTP client against a provider on loopback that answers at
// once, and a paste that only notes the time (so the paste's own fixed delay before the keystroke is
// not counted). The stages are timed apart to show where the time goes (the WAV for the recording's file
// is made on the blocking pool beside the upload, off the way to the paste), and the whole is set against
// a baseline measured in the same run, alternately with the runs: the bare upload of the same WAV bytes
// over the same client and loopback. Ratios: of the means, and min / median / max of the iterations' pairs.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <optional>

#include "ai/mod.h"
#include "ai/transcribe.h"
#include "audio/mod.h"
#include "db/mod.h"
#include "db/open.h"
#include "http.h"
#include "pipeline.h"
#include "support/fake_app.h"
#include "support/fake_service.h"
#include "support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace qv;

double ms_since(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Wraps a call and adds its wall time to `total`.
template <class F>
auto timed(double& total, F&& f)
{
    auto start = Clock::now();
    auto result = f();
    total += ms_since(start);
    return result;
}

struct Stages {
    double stop = 0, peaks = 0, wav = 0, encode = 0, request = 0;
};

class World {
public:
    explicit World(int seconds)
    {
        auto pool = db::open_database(dir / "quorvane.sqlite3");
        if (!pool) throw std::runtime_error(error_message(pool.error()));
        app.state().pool = *pool;
        app.state().recordings_dir = dir / "recordings";
        std::filesystem::create_directories(app.state().recordings_dir);
        auto client = make_http_client();
        if (!client) throw std::runtime_error(error_message(client.error()));
        http = *client;

        provider_service.on("POST", "/v1/audio/transcriptions",
                            test::FakeReply::json(200, R"({"text":"hello world, this is a dictation"})"));
        provider = db::ProviderRecord {"p1", "local", "Local", provider_service.base_url(), "key", "whisper-1",
                                       Json(), "", ""};

        samples.resize(static_cast<std::size_t>(seconds) * 16000);
        for (std::size_t i = 0; i < samples.size(); ++i)
            samples[i] = 0.4f * static_cast<float>(std::sin(2.0 * M_PI * 440.0 * static_cast<double>(i) / 16000.0));
        wav = audio::encode_wav(samples);

        auto& s = run_services(app);
        s.start_capture = [this](App&, const std::optional<std::string>&) -> Result<void> {
            capturing = true;
            return ok();
        };
        // The audio thread moves its buffer out; the copy is made before the stop request.
        s.stop_capture = [this](App&) -> Result<audio::CapturedAudio> {
            return timed(stages.stop, [&]() -> Result<audio::CapturedAudio> {
                capturing = false;
                return audio::CapturedAudio {std::move(recorded), audio::duration_ms_of(samples.size())};
            });
        };
        s.cancel_capture = [this](App&) -> Result<void> {
            capturing = false;
            return ok();
        };
        s.capturing = [this](App&) { return capturing; };
        s.input_level = [](App&) { return 0.0f; };
        s.waveform_peaks = [this](const std::vector<float>& v) {
            return timed(stages.peaks, [&] { return audio::waveform_peaks(v); });
        };
        s.encode_wav = [this](const std::vector<float>& v) {
            return timed(stages.wav, [&] { return audio::encode_wav(v); });
        };
        s.resolve_provider = [this](App&, const std::optional<std::string>&) -> Result<db::ProviderRecord> {
            return provider;
        };
        s.encode_for_provider = [this](std::string_view preset, const std::vector<float>& v) {
            return timed(stages.encode, [&] { return audio::encode_for_provider(preset, v); });
        };
        s.transcribe = [this](App&, const db::ProviderRecord& p, const audio::EncodedAudio& upload, bool polish,
                              bool layout) {
            return timed(stages.request, [&] {
                return ai::transcribe(upload, p, polish ? ai::Polish::On : ai::Polish::Off,
                                      layout ? ai::Layout::On : ai::Layout::Off, *http);
            });
        };
        s.paste_text = [this](App&, const std::string&) -> Result<void> {
            pasted_at = Clock::now();
            return ok();
        };
        s.register_cancel_shortcut = [](App&, std::string_view) { return false; };
        s.release_cancel_shortcut = [](App&) {};
    }

    // The bare upload of the recording's WAV bytes: what the loopback transport alone costs.
    double upload_baseline_ms()
    {
        auto start = Clock::now();
        auto answer = ai::transcribe(ai::SpeechUpload {false, wav}, {"local", provider.base_url, "key", "whisper-1"},
                                     ai::Polish::On, ai::Layout::On, *http);
        if (!answer) throw std::runtime_error(error_message(answer.error()));
        return ms_since(start);
    }

    // One run from the stop to the paste, in ms; nullopt when it did not get there.
    std::optional<double> stop_to_paste_ms()
    {
        if (!start_run(app)) return std::nullopt;
        pasted_at.reset();
        recorded = samples;
        auto stop = Clock::now();
        auto finished = finish_run(app);
        if (!finished || !pasted_at) return std::nullopt;
        app.advance(idle_after_done_delay);
        return std::chrono::duration<double, std::milli>(*pasted_at - stop).count();
    }

    test::TempDir dir;
    test::FakeApp app;
    test::FakeService provider_service;
    std::shared_ptr<HttpClient> http;
    db::ProviderRecord provider;
    std::vector<float> samples;
    std::string wav;  // the samples as the baseline uploads them
    std::vector<float> recorded;
    bool capturing {false};
    Stages stages;
    std::optional<Clock::time_point> pasted_at;
};

void stop_to_paste(benchmark::State& state)
{
    World world(static_cast<int>(state.range(0)));
    // One untimed pair first: the first large allocations of a process are paid in page faults, which
    // would fall on whichever side came first.
    (void)world.upload_baseline_ms();
    (void)world.stop_to_paste_ms();
    world.stages = {};
    world.provider_service.clear();

    double total = 0, baseline_total = 0;
    std::vector<double> ratios;
    for (auto _ : state) {
        double baseline = world.upload_baseline_ms();
        auto elapsed = world.stop_to_paste_ms();
        if (!elapsed) {
            state.SkipWithError("the run did not reach the paste");
            break;
        }
        state.SetIterationTime(*elapsed / 1000);
        total += *elapsed;
        baseline_total += baseline;
        ratios.push_back(*elapsed / baseline);
        // The provider keeps every request it was sent; 9.4 MB bodies piling up would make each later
        // request, the baseline's and the run's alike, start on fresh memory.
        world.provider_service.clear();
    }
    if (ratios.empty()) return;
    auto runs = static_cast<double>(ratios.size());
    std::sort(ratios.begin(), ratios.end());
    auto& s = world.stages;
    state.counters["stop_to_paste_ms"] = total / runs;
    state.counters["upload_baseline_ms"] = baseline_total / runs;
    state.counters["vs_baseline"] = total / baseline_total;
    state.counters["ratio_min"] = ratios.front();
    state.counters["ratio_median"] = ratios[ratios.size() / 2];
    state.counters["ratio_max"] = ratios.back();
    state.counters["stop_ms"] = s.stop / runs;
    state.counters["peaks_ms"] = s.peaks / runs;
    state.counters["wav_ms"] = s.wav / runs;
    state.counters["encode_ms"] = s.encode / runs;
    state.counters["request_ms"] = s.request / runs;
}

BENCHMARK(stop_to_paste)->Arg(5)->Arg(60)->Arg(295)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
