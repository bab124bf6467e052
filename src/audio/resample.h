// Resampling of a mono recording to 16 kHz: a 33-tap windowed-sinc interpolator (Blackman window,
// cutoff at 0.94 of the lower Nyquist frequency, normalised by the sum of the weights). Runs on the
// audio thread when a capture stops, so it must be quick: the filter weights are computed once per
// distinct fractional position and reused, giving results bit-identical to evaluating the formula.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace qv::audio {

inline constexpr std::uint32_t target_rate = 16000;

// `samples` at `rate` Hz to 16 kHz. A rate of 16 kHz (or an empty input) returns the input unchanged.
std::vector<float> resample_to_16k(std::span<const float> samples, std::uint32_t rate);

// The same filter evaluated tap by tap from the formula; the reference the fast form must equal.
std::vector<float> resample_to_16k_direct(std::span<const float> samples, std::uint32_t rate);

}  // namespace qv::audio
