// Resampling of a mono recording to 16 kHz: a 33-tap windowed-sinc interpolator (Blackman window,
// cutoff at 0.94 of the lower Nyquist frequency, normalised by the sum of the weights). Runs on the
// audio thread when a capture stops, so it must be quick: each output's position is held exactly as
// a fraction of the two rates, the weights are worked out once per distinct fraction, and the sums
// run several taps at a time. Results match the formula evaluated tap by tap to within float rounding.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace qv::audio {

inline constexpr std::uint32_t target_rate = 16000;

// Which form of the inner sums to run: the widest the processor has, or the plain one every machine
// runs. Both give the same bits; the choice exists so that tests can hold one against the other.
enum class ResampleKernel { Best, Portable };

// `samples` at `rate` Hz to 16 kHz. A rate of 16 kHz (or an empty input) returns the input unchanged.
std::vector<float> resample_to_16k(std::span<const float> samples, std::uint32_t rate,
                                   ResampleKernel kernel = ResampleKernel::Best);

// The filter evaluated tap by tap from the formula, each position as i / ratio in floating point: the
// reference the fast form is checked against.
std::vector<float> resample_to_16k_direct(std::span<const float> samples, std::uint32_t rate);

}  // namespace qv::audio
