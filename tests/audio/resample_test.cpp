// Resampling to 16 kHz: the filter's published results, lengths, gain and clamping, the fast path
// within float rounding of the formula evaluated tap by tap, and its two forms of the sums alike.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "audio/resample.h"

using qv::audio::resample_to_16k;
using qv::audio::resample_to_16k_direct;
using qv::audio::ResampleKernel;

namespace {

void expect_near_all(const std::vector<float>& got, const std::vector<double>& want, double tolerance)
{
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(got[i], want[i], tolerance) << "sample " << i;
}

bool same_bits(const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// The fast path holds each output's position exactly and adds its taps in another order than the
// formula, whose position i / ratio carries rounding: the two may differ in the last bit of a float
// (2^-24 just below full scale), never more, and NaN where the formula gives NaN.
constexpr double float_step = 1.0 / (1 << 24);

void expect_within_float_rounding(const std::vector<float>& fast, const std::vector<float>& formula)
{
    ASSERT_EQ(fast.size(), formula.size());
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < fast.size() && wrong < 5; ++i) {
        bool same = std::isnan(formula[i]) ? std::isnan(fast[i])
                                           : std::fabs(static_cast<double>(fast[i]) - formula[i]) <= float_step;
        if (!same) {
            ++wrong;
            ADD_FAILURE() << "sample " << i << ": " << fast[i] << " against " << formula[i];
        }
    }
}

std::vector<float> noise(std::size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> out(n);
    for (auto& s : out) s = dist(rng);
    return out;
}

}  // namespace

TEST(Resample, output_length_is_the_input_length_times_the_ratio_rounded_half_away)
{
    struct Case {
        std::uint32_t rate;
        std::size_t in;
        std::size_t out;
    } cases[] = {
        {48000, 0, 0},     {48000, 1, 0},     {48000, 2, 1},         {48000, 48000, 16000},
        {44100, 44100, 16000}, {32000, 1, 1}, {32000, 3, 2},          {8000, 1, 2},
        {8000, 4, 8},      {22050, 22050, 16000}, {96000, 3, 1} /* 0.5 rounds up */, {16000, 5, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.in << " samples");
        EXPECT_EQ(resample_to_16k(std::vector<float>(c.in, 0.1f), c.rate).size(), c.out);
    }
}

TEST(Resample, input_at_16k_is_returned_sample_for_sample_unclamped)
{
    std::vector<float> in {1.5f, -3.0f, 0.25f, NAN};
    auto out = resample_to_16k(in, 16000);
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[0], 1.5f);
    EXPECT_EQ(out[1], -3.0f);
    EXPECT_EQ(out[2], 0.25f);
    EXPECT_TRUE(std::isnan(out[3]));
}

TEST(Resample, a_constant_comes_out_as_the_same_constant_ends_included)
{
    for (std::uint32_t rate : {48000u, 44100u, 32000u, 22050u, 8000u, 11025u}) {
        for (float value : {0.5f, -1.0f, 0.0f, 0.123f}) {
            SCOPED_TRACE(testing::Message() << rate << " Hz, value " << value);
            auto out = resample_to_16k(std::vector<float>(rate / 10, value), rate);
            ASSERT_FALSE(out.empty());
            for (float s : out) ASSERT_NEAR(s, value, 1e-6);
        }
    }
    auto three = resample_to_16k(std::vector<float>(10, 0.5f), 48000);
    expect_near_all(three, {0.5, 0.5, 0.5}, 1e-6);
}

TEST(Resample, the_published_examples)
{
    expect_near_all(resample_to_16k(std::vector<float> {0.7f}, 32000), {0.7}, 1e-7);
    expect_near_all(resample_to_16k(std::vector<float> {0.25f, 0.5f, 0.75f}, 32000), {0.36356, 0.63644}, 1e-5);
    expect_near_all(resample_to_16k(std::vector<float> {-0.4f}, 8000), {-0.4, -0.4}, 1e-7);
    // Upsampling: even outputs sit on input samples yet are weighted averages, not copies.
    expect_near_all(resample_to_16k(std::vector<float> {0.25f, -0.25f, 0.5f, 0.0f}, 8000),
                    {0.19419, -0.08413, -0.19050, 0.125, 0.44050, 0.33413, 0.05581, -0.29014}, 1e-5);
}

TEST(Resample, overshoot_is_clamped_to_one)
{
    std::vector<float> step(64, 0.0f);
    std::fill(step.begin() + 32, step.end(), 1.0f);
    auto out = resample_to_16k(step, 8000);
    float highest = 0.0f;
    for (float s : out) {
        ASSERT_LE(std::fabs(s), 1.0f);
        highest = std::max(highest, s);
    }
    EXPECT_EQ(highest, 1.0f);  // the ringing after the step reached the clamp
    std::vector<float> loud(400, 0.0f);
    for (std::size_t i = 0; i < loud.size(); ++i) loud[i] = (i / 4) % 2 ? 1.0f : -1.0f;
    for (float s : resample_to_16k(loud, 8000)) ASSERT_LE(std::fabs(s), 1.0f);
}

TEST(Resample, fast_path_matches_the_formula_within_float_rounding)
{
    struct Case {
        std::uint32_t rate;
        double seconds;
    } cases[] = {{44100, 3.0}, {48000, 3.0}, {8000, 3.0}, {22050, 1.0}, {11025, 1.0}, {96000, 0.5}, {32000, 0.5}};
    unsigned seed = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz");
        // Lengths that end on every phase, and inputs shorter than the filter.
        for (std::size_t n : {static_cast<std::size_t>(c.rate * c.seconds), static_cast<std::size_t>(c.rate * c.seconds) + 7,
                              std::size_t {5}, std::size_t {40}}) {
            SCOPED_TRACE(testing::Message() << n << " samples");
            auto in = noise(n, seed++);
            expect_within_float_rounding(resample_to_16k(in, c.rate), resample_to_16k_direct(in, c.rate));
        }
    }
}

TEST(Resample, fast_path_matches_the_formula_for_a_rate_that_shares_no_factor_with_16k)
{
    // 37,123 Hz: 16,000 phases, a different one for nearly every output.
    auto in = noise(37123 * 20, 99);
    expect_within_float_rounding(resample_to_16k(in, 37123), resample_to_16k_direct(in, 37123));
}

TEST(Resample, fast_path_matches_the_formula_on_non_finite_and_out_of_range_input)
{
    auto in = noise(48000, 7);
    in[100] = NAN;
    in[2000] = INFINITY;
    in[3000] = -INFINITY;
    in[4000] = 7.5f;
    in[4001] = -9.0f;
    for (std::uint32_t rate : {48000u, 44100u, 8000u}) {
        SCOPED_TRACE(testing::Message() << rate << " Hz");
        auto fast = resample_to_16k(in, rate);
        expect_within_float_rounding(fast, resample_to_16k_direct(in, rate));
        for (float s : fast) ASSERT_TRUE(std::isnan(s) || std::fabs(s) <= 1.0f);
    }
}

TEST(Resample, the_wide_and_the_portable_sums_give_the_same_bits)
{
    // Where the processor has no wide form both calls run the portable one.
    unsigned seed = 300;
    for (std::uint32_t rate : {44100u, 48000u, 22050u, 8000u, 37123u}) {
        for (std::size_t n : {std::size_t {rate}, std::size_t {rate} + 3, std::size_t {20}}) {
            auto in = noise(n, seed++);
            in[n / 2] = NAN;
            EXPECT_TRUE(same_bits(resample_to_16k(in, rate, ResampleKernel::Best),
                                  resample_to_16k(in, rate, ResampleKernel::Portable)))
                << rate << " Hz, " << n << " samples";
        }
    }
}
