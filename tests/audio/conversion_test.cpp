// Every accepted sample format becomes float samples exactly; blocks are mixed to mono, levelled and
// appended to the capture buffer.
#include <gtest/gtest.h>

#include <cmath>
#include <fmt/format.h>

#include <limits>

#include "audio/mod.h"
#include "language.h"
#include "support/language_guard.h"
#include "support/fake_capture.h"

using namespace qv;
using namespace qv::audio;
using qv::test::block_of;

namespace {

// block_of turns the typed samples into the raw bytes a backend delivers. T has to agree with
// format, since nothing here compares the two.
template <class T>
std::vector<float> convert(SampleFormat format, std::vector<T> samples)
{
    return convert_block(format, block_of(samples));
}

}  // namespace

// Signed values are scaled by half their range, and unsigned ones have the midpoint taken off
// first: 32767 / 32768 = 0.999969482421875, and for U8 (255 - 128) / 128 = 0.9921875.
TEST(SampleConversion, integer_formats_map_their_extremes_and_midpoints_exactly)
{
    EXPECT_EQ(convert<std::int16_t>(SampleFormat::I16, {-32768, 0, 32767}),
              (std::vector<float> {-1.0f, 0.0f, 0.999969482421875f}));
    EXPECT_EQ(convert<std::uint8_t>(SampleFormat::U8, {0x00, 0x80, 0xFF}), (std::vector<float> {-1.0f, 0.0f, 0.9921875f}));
    EXPECT_EQ(convert<std::int8_t>(SampleFormat::I8, {-128, 0, 127}), (std::vector<float> {-1.0f, 0.0f, 0.9921875f}));
    EXPECT_EQ(convert<std::uint16_t>(SampleFormat::U16, {0x0000, 0x8000, 0xFFFF}),
              (std::vector<float> {-1.0f, 0.0f, 0.999969482421875f}));
    // The 32-bit formats' largest value rounds up to exactly 1.0.
    EXPECT_EQ(convert<std::int32_t>(SampleFormat::I32, {std::numeric_limits<std::int32_t>::min(), 0, 2147483647}),
              (std::vector<float> {-1.0f, 0.0f, 1.0f}));
    // 0xFFFFFFFF less the midpoint is 2147483647. A float has 24 significant bits, so this becomes
    // 2147483648 and scales to 1.0.
    EXPECT_EQ(convert<std::uint32_t>(SampleFormat::U32, {0x00000000u, 0x80000000u, 0xFFFFFFFFu}),
              (std::vector<float> {-1.0f, 0.0f, 1.0f}));
    // A value that is not a power of two: rounded to the nearest float before scaling.
    EXPECT_EQ(convert<std::int32_t>(SampleFormat::I32, {16777217})[0], 16777216.0f * 4.656612873077393e-10f);
}

TEST(SampleConversion, float_formats_pass_through_or_narrow)
{
    // Values beyond 1.0 in either direction come through without being clipped.
    EXPECT_EQ(convert<float>(SampleFormat::F32, {0.25f, -1.5f, 3.0f}), (std::vector<float> {0.25f, -1.5f, 3.0f}));
    auto narrowed = convert<double>(SampleFormat::F64, {0.1, -2.0});
    EXPECT_EQ(narrowed, (std::vector<float> {0.1f, -2.0f}));
    // A NaN is unequal even to itself, so EXPECT_EQ could not check it.
    EXPECT_TRUE(std::isnan(convert<float>(SampleFormat::F32, {NAN})[0]));
}

TEST(SampleConversion, a_trailing_partial_sample_is_dropped)
{
    auto block = block_of<std::int16_t>({16384, -16384});
    // Cuts four bytes to three: one whole sample, 16384 / 32768 = 0.5, and half of the next.
    block.pop_back();
    EXPECT_EQ(convert_block(SampleFormat::I16, block), (std::vector<float> {0.5f}));
}

TEST(Downmix, stereo_frames_are_averaged_and_a_partial_frame_dropped)
{
    // Two whole frames, (0.5 - 0.5) / 2 = 0.0 and (1.0 + 0.0) / 2 = 0.5; the fifth sample has no
    // partner.
    std::vector<float> stereo {0.5f, -0.5f, 1.0f, 0.0f, 0.25f};
    EXPECT_EQ(downmix_to_mono(stereo, 2), (std::vector<float> {0.0f, 0.5f}));
}

TEST(Downmix, three_channels_sum_in_order_times_the_float_nearest_a_third)
{
    std::vector<float> frame {0.1f, 0.2f, 0.3f};
    // The comparison is exact, so the expected value repeats the order of the additions and
    // multiplies by the rounded third. Dividing by 3 or adding in another order could differ in
    // the last bit.
    float expected = ((-0.0f + 0.1f) + 0.2f + 0.3f) * (1.0f / 3.0f);
    EXPECT_EQ(downmix_to_mono(frame, 3), (std::vector<float> {expected}));
    // Summing from -0.0 keeps an all-negative-zero frame negative zero.
    auto zero = downmix_to_mono(std::vector<float> {-0.0f, -0.0f}, 2);
    // 0.0 and -0.0 compare equal, so only the sign bit shows the difference. A sum begun at +0.0
    // would lose the sign.
    EXPECT_TRUE(std::signbit(zero.at(0)));
}

TEST(Downmix, mono_and_zero_channels_copy_the_input)
{
    std::vector<float> mono {0.3f, -0.7f, 0.1f};
    EXPECT_EQ(downmix_to_mono(mono, 1), mono);
    // A channel count of zero gives no frame to average over, so the input is treated like mono.
    EXPECT_EQ(downmix_to_mono(mono, 0), mono);
}

TEST(CaptureBlock, stores_the_mono_block_and_publishes_its_peak)
{
    struct Case {
        const char* what;
        std::uint16_t channels;
        std::vector<float> block;
        std::vector<float> stored;
        // The peak of the mixed samples, not of the raw ones: the first row contains a raw 1.0 but
        // publishes 0.5, and a lone sample without its partner publishes nothing but 0.0.
        float level;
    } cases[] = {
        {"stereo with a partial frame", 2, {0.5f, -0.5f, 1.0f, 0.0f, 0.25f}, {0.0f, 0.5f}, 0.5f},
        {"mono block unchanged", 1, {0.1f, -0.8f, 0.3f}, {0.1f, -0.8f, 0.3f}, 0.8f},
        {"empty block", 1, {}, {}, 0.0f},
        {"shorter than a frame", 2, {0.9f}, {}, 0.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CaptureBuffer buffer(0);
        InputLevel level;
        // Starting at 0.7 lets the rows that expect less show that the level is replaced by each
        // block and not only raised.
        level.level = 0.7f;
        process_block(SampleFormat::F32, c.channels, block_of(c.block), buffer, level);
        EXPECT_EQ(level.current_level(), c.level);
        EXPECT_EQ(*buffer.take(), c.stored);
    }
}

TEST(CaptureBlock, nan_samples_are_stored_but_do_not_raise_the_level)
{
    CaptureBuffer buffer(0);
    InputLevel level;
    level.level = 0.5f;
    process_block(SampleFormat::F32, 1, block_of<float>({NAN, NAN}), buffer, level);
    // A block of nothing but NaN has the peak 0.0, and this replaces the earlier 0.5, so no NaN
    // reaches the meter.
    EXPECT_EQ(level.current_level(), 0.0f);
    auto stored = *buffer.take();
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_TRUE(std::isnan(stored[0]) && std::isnan(stored[1]));
}

TEST(CaptureBlock, a_poisoned_buffer_keeps_nothing_but_the_level_still_moves)
{
    CaptureBuffer buffer(0);
    buffer.poison();
    InputLevel level;
    process_block(SampleFormat::I16, 1, block_of<std::int16_t>({16384}), buffer, level);
    // The level, 16384 / 32768, is published whether or not the samples could be stored.
    EXPECT_EQ(level.current_level(), 0.5f);
    // No value at all, as opposed to the empty vector that a working buffer gives when it holds
    // nothing.
    EXPECT_FALSE(buffer.take().has_value());
}

TEST(CaptureStreamOpen, unsupported_sample_formats_are_refused_by_name_before_anything_is_built)
{
    auto world = std::make_shared<qv::test::FakeCaptureWorld>();
    world->set_devices({qv::test::fake_mic("mic")});
    auto backend = world->backend();
    DeviceInfo device {"mic", "mic", "Mic", true};
    for (auto format : {SampleFormat::I24, SampleFormat::I64, SampleFormat::U24, SampleFormat::U64}) {
        auto stream = open_capture_stream(*backend, device, {1, 48000}, format, std::make_shared<CaptureBuffer>(0),
                                          std::make_shared<InputLevel>());
        ASSERT_FALSE(stream);
        EXPECT_EQ(stream.error().kind(), AppError::Kind::Audio);
        EXPECT_EQ(stream.error().payload(),
                  fmt::format("this microphone uses an unsupported sample format ({})", sample_format_name(format)));
    }
    // The device is present and nothing is set to fail, so zero builds after four attempts means
    // that the format is checked before the backend is asked for a stream.
    EXPECT_EQ(world->builds(), 0);
}

TEST(CaptureStreamOpen, a_stream_the_library_cannot_build_reports_it_in_the_interface_language)
{
    auto world = std::make_shared<qv::test::FakeCaptureWorld>();
    world->fail_build("device busy");
    auto backend = world->backend();
    DeviceInfo device {"mic", "mic", "Mic", true};
    qv::test::LanguageGuard guard;
    for (auto [language, text] : {std::pair {Language::English, "could not open the microphone: device busy"},
                                  std::pair {Language::Chinese, "无法打开麦克风：device busy"}}) {
        set_ui_language(language);
        auto stream = open_capture_stream(*backend, device, {1, 48000}, SampleFormat::F32,
                                          std::make_shared<CaptureBuffer>(0), std::make_shared<InputLevel>());
        ASSERT_FALSE(stream);
        // The fixed part follows the interface language, while the backend's "device busy" stays
        // as it came.
        EXPECT_EQ(stream.error().payload(), text);
    }
}
