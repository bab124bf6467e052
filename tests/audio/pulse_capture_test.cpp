// Capture through a private PulseAudio daemon (tests/env/isolate.sh --pulse): its default source "sine"
// plays 440 Hz at 48 kHz, "vmic" carries what is played into the null sink (silence, and a tone of the
// test's own), and the sink's monitor is not a microphone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <thread>

#include "audio/mod.h"
#include "platform/linux/pulse_capture.h"
#include "support/eventually.h"
#include "support/process.h"
#include "support/temp_dir.h"

using namespace qv;
using namespace qv::audio;
using namespace std::chrono_literals;
using qv::test::eventually;

namespace {

// Frequency from the rising zero crossings, skipping the resampler's edges.
double dominant_frequency(const std::vector<float>& samples)
{
    std::size_t first = 0, last = 0, rises = 0;
    for (std::size_t i = 200; i + 200 < samples.size(); ++i) {
        if (samples[i - 1] < 0.0f && samples[i] >= 0.0f) {
            if (rises == 0) first = i;
            last = i;
            ++rises;
        }
    }
    if (rises < 2) return 0.0;
    return static_cast<double>(rises - 1) * 16000.0 / static_cast<double>(last - first);
}

// Frequency from the typical length of a cycle between rising zero crossings, passing over the cycles
// that a stream played on a busy machine breaks (a gap or a skip in the tone).
double typical_cycle_frequency(const std::vector<float>& samples)
{
    std::vector<double> cycles;
    std::size_t last = 0;
    for (std::size_t i = 1; i < samples.size(); ++i) {
        if (samples[i - 1] < 0.0f && samples[i] >= 0.0f) {
            if (last > 0) cycles.push_back(static_cast<double>(i - last));
            last = i;
        }
    }
    if (cycles.empty()) return 0.0;
    std::vector<double> sorted = cycles;
    std::sort(sorted.begin(), sorted.end());
    double median = sorted[sorted.size() / 2], sum = 0;
    std::size_t kept = 0;
    for (double cycle : cycles) {
        if (cycle < 0.75 * median || cycle > 1.25 * median) continue;
        sum += cycle;
        ++kept;
    }
    return 16000.0 * static_cast<double>(kept) / sum;
}

float peak(const std::vector<float>& samples)
{
    float p = 0.0f;
    for (float s : samples) p = std::max(p, std::fabs(s));
    return p;
}

// A tone played into the null sink, and so into "vmic", for as long as this lives (a minute at most).
class ToneIntoSink {
public:
    explicit ToneIntoSink(double hz)
    {
        auto file = m_dir / "tone.raw";
        {
            std::ofstream out(file, std::ios::binary);
            for (int i = 0; i < 48000 * 60; ++i) {
                auto sample = static_cast<std::int16_t>(16000.0 * std::sin(2.0 * M_PI * hz * i / 48000.0));
                out.write(reinterpret_cast<const char*>(&sample), sizeof sample);
            }
        }
        m_player.emplace(std::vector<std::string> {"/usr/bin/pacat", "--playback", "-d", "vsink", "--raw", "--format=s16le",
                                                   "--rate=48000", "--channels=1", "--latency-msec=20", file.string()});
    }

private:
    test::TempDir m_dir;
    std::optional<test::Child> m_player;
};

struct PulseRig {
    AudioService audio;
    PulseRig()
    {
        auto started = platform::start_audio();
        EXPECT_TRUE(started);
        audio = *started;
    }
};

}  // namespace

TEST(PulseCapture, lists_the_sources_with_the_default_marked_and_no_monitors)
{
    PulseRig rig;
    auto devices = list_devices(rig.audio.commands);
    ASSERT_TRUE(devices);
    bool sine = false, vmic = false;
    for (const auto& d : *devices) {
        EXPECT_EQ(d.id.rfind("pulse:", 0), 0u) << d.id;
        EXPECT_NE(d.id, "pulse:vsink.monitor");
        EXPECT_FALSE(d.name.empty());
        if (d.id == "pulse:sine") {
            sine = true;
            EXPECT_TRUE(d.is_default);
        } else {
            EXPECT_FALSE(d.is_default) << d.id;
        }
        vmic = vmic || d.id == "pulse:vmic";
    }
    EXPECT_TRUE(sine);
    EXPECT_TRUE(vmic);
}

TEST(PulseCapture, a_second_of_the_default_source_comes_back_as_16000_samples_of_440_hz)
{
    PulseRig rig;
    for (std::optional<std::string> id : {std::optional<std::string> {}, std::optional<std::string> {"pulse:unplugged"}}) {
        SCOPED_TRACE(id.value_or("default"));
        auto began = std::chrono::steady_clock::now();
        auto started = start_capture(rig.audio.commands, id);
        ASSERT_TRUE(started) << started.error().payload();
        EXPECT_TRUE(rig.audio.input_level->is_capturing());
        ASSERT_TRUE(eventually([&] { return rig.audio.input_level->current_level() > 0.1f; }));
        // About a second of audio: the source delivers its first second at once, then in real time.
        std::this_thread::sleep_for(1s);
        auto captured = stop_capture(rig.audio.commands);
        ASSERT_TRUE(captured) << captured.error().payload();
        double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        EXPECT_FALSE(rig.audio.input_level->is_capturing());
        // At least the second waited for; at most the time that passed plus the source's first burst.
        EXPECT_GE(captured->samples.size(), 12'000u);
        EXPECT_LE(static_cast<double>(captured->samples.size()), (elapsed + 1.5) * 16000.0);
        EXPECT_EQ(captured->duration_ms, captured->samples.size() * 1000 / 16000);
        EXPECT_NEAR(dominant_frequency(captured->samples), 440.0, 440.0 * 0.01);
        EXPECT_GT(peak(captured->samples), 0.1f);
    }
}

TEST(PulseCapture, a_named_source_is_recorded_instead_of_the_default)
{
    PulseRig rig;
    ToneIntoSink tone(1000.0);
    auto started = start_capture(rig.audio.commands, "PULSE:vmic");
    ASSERT_TRUE(started) << started.error().payload();
    // The level is the peak of the latest block, set before the block is added to the recording: each
    // time it reads loud again after the test put it back to 0, a further block of the tone came, and
    // the one before it is recorded.
    for (int block = 0; block < 30; ++block) {
        rig.audio.input_level->level.store(0.0f);
        ASSERT_TRUE(eventually([&] { return rig.audio.input_level->current_level() > 0.2f; })) << "block " << block;
    }
    auto captured = stop_capture(rig.audio.commands);
    ASSERT_TRUE(captured) << captured.error().payload();
    const auto& samples = captured->samples;
    auto onset = std::find_if(samples.begin(), samples.end(), [](float s) { return std::fabs(s) > 0.2f; });
    ASSERT_GE(samples.end() - onset, 1000) << "too little of the tone was recorded";
    // The tone played into the sink, not the default source's 440 Hz.
    EXPECT_NEAR(typical_cycle_frequency(std::vector<float>(onset, samples.end())), 1000.0, 1000.0 * 0.02);

    // And the capture can be cancelled and started afresh.
    ASSERT_TRUE(start_capture(rig.audio.commands, std::nullopt));
    EXPECT_TRUE(cancel_capture(rig.audio.commands));
    EXPECT_FALSE(stop_capture(rig.audio.commands));
}
