// WAV recordings (16 kHz mono 16-bit PCM, 44-byte header) written for takes, the microphone check and
// uploads, read back for re-transcription; and the waveform text stored with each take.
// Plain functions for any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"

namespace qv::audio {

// One sample as 16 bits: clamp to [-1, 1], times 32,767, truncated toward zero; NaN gives 0.
std::int16_t sample_to_i16(float sample);
std::vector<std::int16_t> samples_to_i16(std::span<const float> samples);

// The whole file: 44-byte header and one little-endian i16 per sample.
std::string encode_wav(std::span<const float> samples);

// The size of the file encode_wav makes of `sample_count` samples.
std::uint64_t wav_size(std::size_t sample_count);
// Bytes [offset, offset + out.size()) of the file encode_wav makes of `samples`, made without the rest:
// a request sends a long recording this way as it goes, instead of building 9.4 MB before its first
// byte. The range must lie within the file; it may start and end anywhere, halfway through a sample too.
void read_wav_range(std::span<const float> samples, std::uint64_t offset, std::span<char> out);

// Every sample of the data chunk (channels interleaved, rate ignored) as v / 32,767.
// Error: Audio "could not read the recording: {}" with the reader's description.
Result<std::vector<float>> decode_wav(std::string_view bytes);

// A recording of the app's own kind (the header encode_wav writes) whose data was cut short, as a crash
// while the file was written leaves it, or whose data length says "unknown": the same file holding the
// whole samples that are there, with both lengths put right. Nothing for any other file, for one that
// is whole, and for one without a whole sample.
std::optional<std::string> mend_cut_wav(std::string_view bytes);

// At most 56 numbers 0..255 joined by single spaces: the square root of each chunk's peak, scaled.
std::string waveform_peaks(std::span<const float> samples);

}  // namespace qv::audio
