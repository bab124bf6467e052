/*
 * Turns the raw blocks of an input device into mono float samples and a live level. The callback
 * built by open_capture_stream runs process_block on each block: the bytes are converted, mixed
 * down to one channel, measured for the level and appended to the CaptureBuffer. Stream and caller
 * share the buffer and the level through shared pointers. One mutex guards the samples together
 * with the poisoned flag, and nothing clears that flag once it is set.
 */
#include "audio/capture.h"

#include "audio/mod.h"

#include <cmath>
#include <cstring>

#include "language.h"
#include "log.h"

namespace qv::audio {

namespace {

// Copies the bytes out instead of casting the pointer: a byte block need not be aligned for T, and
// reading it through a T pointer would be undefined behaviour.
template <class T>
T read_sample(const std::byte* at)
{
    T value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

// Integer samples are scaled in 32-bit float so that the most negative value maps to exactly -1.0.
template <class T>
std::vector<float> convert_each(std::span<const std::byte> block, float (*convert)(T))
{
    std::size_t count = block.size() / sizeof(T);
    std::vector<float> out(count);
    for (std::size_t i = 0; i < count; ++i) out[i] = convert(read_sample<T>(block.data() + i * sizeof(T)));
    return out;
}

// Powers of two change only the exponent of a float, so scaling adds no rounding: -32768 * 2^-15
// is exactly -1.0 and 32767 gives about 0.99997.
constexpr float scale_7 = 0.0078125f;            // 2^-7
constexpr float scale_15 = 3.0517578125e-05f;    // 2^-15
constexpr float scale_31 = 4.656612873077393e-10f;  // 2^-31

float from_i8(std::int8_t x) { return static_cast<float>(x) * scale_7; }
float from_i16(std::int16_t x) { return static_cast<float>(x) * scale_15; }
// A float holds 24 significant bits, so large values round in the cast: 2147483647 becomes 2^31
// and maps to exactly 1.0.
float from_i32(std::int32_t x) { return static_cast<float>(x) * scale_31; }
// Unsigned samples are centred on half their range. Flipping the top bit gives the signed value
// with that centre at zero: 128 becomes 0, 0 becomes -128 and so -1.0, and 255 becomes 127, about
// 0.992.
float from_u8(std::uint8_t x) { return static_cast<float>(static_cast<std::int8_t>(x ^ 0x80u)) * scale_7; }
float from_u16(std::uint16_t x) { return static_cast<float>(static_cast<std::int16_t>(x ^ 0x8000u)) * scale_15; }
float from_u32(std::uint32_t x) { return static_cast<float>(static_cast<std::int32_t>(x ^ 0x80000000u)) * scale_31; }
float from_f32(float x) { return x; }
float from_f64(double x) { return static_cast<float>(x); }

void on_stream_error(const std::string& text)
{
    // The capture goes on: a glitch in the stream is not worth ending the user's recording over.
    log::error(log_target, "microphone stream error: {}", text);
}

}  // namespace

std::string_view sample_format_name(SampleFormat format)
{
    switch (format) {
    case SampleFormat::I8: return "I8";
    case SampleFormat::I16: return "I16";
    case SampleFormat::I24: return "I24";
    case SampleFormat::I32: return "I32";
    case SampleFormat::I64: return "I64";
    case SampleFormat::U8: return "U8";
    case SampleFormat::U16: return "U16";
    case SampleFormat::U24: return "U24";
    case SampleFormat::U32: return "U32";
    case SampleFormat::U64: return "U64";
    case SampleFormat::F32: return "F32";
    case SampleFormat::F64: return "F64";
    }
    return "unknown";
}

std::size_t sample_format_bytes(SampleFormat format)
{
    switch (format) {
    case SampleFormat::I8:
    case SampleFormat::U8: return 1;
    case SampleFormat::I16:
    case SampleFormat::U16: return 2;
    case SampleFormat::I24:
    case SampleFormat::U24: return 3;
    case SampleFormat::I32:
    case SampleFormat::U32:
    case SampleFormat::F32: return 4;
    case SampleFormat::I64:
    case SampleFormat::U64:
    case SampleFormat::F64: return 8;
    }
    return 0;
}

// Keep this list in step with convert_block: a format accepted here without a case there would
// record nothing, since its blocks convert to no samples.
bool sample_format_accepted(SampleFormat format)
{
    switch (format) {
    case SampleFormat::I8:
    case SampleFormat::I16:
    case SampleFormat::I32:
    case SampleFormat::U8:
    case SampleFormat::U16:
    case SampleFormat::U32:
    case SampleFormat::F32:
    case SampleFormat::F64: return true;
    default: return false;
    }
}

CaptureBuffer::CaptureBuffer(std::size_t reserve)
{
    m_samples.reserve(reserve);
}

bool CaptureBuffer::append(std::span<const float> samples)
{
    std::lock_guard lock(m_mutex);
    if (m_poisoned) return false;
    // Growing past the reserved size can throw. Catching it here keeps the exception out of the
    // stream's callback and makes later appends fail at the flag.
    try {
        m_samples.insert(m_samples.end(), samples.begin(), samples.end());
    } catch (...) {
        // Whatever part was appended cannot be trusted; the recording is lost, not half-kept.
        m_poisoned = true;
        return false;
    }
    return true;
}

std::optional<std::vector<float>> CaptureBuffer::take()
{
    std::lock_guard lock(m_mutex);
    if (m_poisoned) return std::nullopt;
    // Swapping hands the samples over without copying them. The reserved storage goes with them,
    // so a later append has to allocate again.
    std::vector<float> out;
    out.swap(m_samples);
    return out;
}

bool CaptureBuffer::poisoned()
{
    std::lock_guard lock(m_mutex);
    return m_poisoned;
}

void CaptureBuffer::poison()
{
    std::lock_guard lock(m_mutex);
    m_poisoned = true;
}

std::vector<float> convert_block(SampleFormat format, std::span<const std::byte> block)
{
    switch (format) {
    case SampleFormat::I8: return convert_each<std::int8_t>(block, from_i8);
    case SampleFormat::I16: return convert_each<std::int16_t>(block, from_i16);
    case SampleFormat::I32: return convert_each<std::int32_t>(block, from_i32);
    case SampleFormat::U8: return convert_each<std::uint8_t>(block, from_u8);
    case SampleFormat::U16: return convert_each<std::uint16_t>(block, from_u16);
    case SampleFormat::U32: return convert_each<std::uint32_t>(block, from_u32);
    case SampleFormat::F32: return convert_each<float>(block, from_f32);
    case SampleFormat::F64: return convert_each<double>(block, from_f64);
    default: return {};
    }
}

std::vector<float> downmix_to_mono(std::span<const float> samples, std::uint16_t channels)
{
    // Also catches 0 channels, which would otherwise divide by zero below.
    if (channels < 2) return {samples.begin(), samples.end()};
    // Samples short of a full frame are dropped: 5 samples in stereo make 2 frames.
    std::size_t frames = samples.size() / channels;
    const float scale = 1.0f / static_cast<float>(channels);
    std::vector<float> out(frames);
    for (std::size_t f = 0; f < frames; ++f) {
        // Negative zero is the neutral start of a float sum: a frame of only -0.0 stays -0.0,
        // where starting at 0.0 would turn it into 0.0.
        float sum = -0.0f;
        for (std::size_t c = 0; c < channels; ++c) sum += samples[f * channels + c];
        out[f] = sum * scale;
    }
    return out;
}

float block_peak(std::span<const float> samples)
{
    float peak = 0.0f;
    for (float s : samples) {
        float a = std::fabs(s);
        if (a > peak) peak = a;  // false for NaN, which is thereby passed over
    }
    return peak;
}

// The level is stored even when the buffer refuses the samples, so the meter can keep moving after
// a recording is lost. The result of append is not passed on; the loss shows when take returns
// nothing. Relaxed order is enough because the level stands alone, while the samples are passed on
// under the buffer's mutex.
void process_block(SampleFormat format, std::uint16_t channels, std::span<const std::byte> block, CaptureBuffer& buffer,
                   InputLevel& level)
{
    std::vector<float> converted = convert_block(format, block);
    std::vector<float> mono = downmix_to_mono(converted, channels);
    level.level.store(block_peak(mono), std::memory_order_relaxed);
    buffer.append(mono);
}

// Refuses an unsupported format before the backend is asked for anything. The stream is returned
// without being started, so the caller still has to call play.
Result<std::unique_ptr<CaptureStream>> open_capture_stream(CaptureBackend& backend, const DeviceInfo& device,
                                                           const StreamConfig& config, SampleFormat format,
                                                           std::shared_ptr<CaptureBuffer> buffer,
                                                           std::shared_ptr<InputLevel> level)
{
    if (!sample_format_accepted(format))
        return AppError::audio(
            fmt::format("this microphone uses an unsupported sample format ({})", sample_format_name(format)));

    // Copied out so that the callback holds its own value: config is a reference and may be gone
    // while the stream still runs.
    std::uint16_t channels = config.channels;
    DataCallback on_data = [format, channels, buffer = std::move(buffer), level = std::move(level)](
                               std::span<const std::byte> block) { process_block(format, channels, block, *buffer, *level); };
    auto stream = backend.build_stream(device, config, format, std::move(on_data), on_stream_error);
    if (!stream) {
        const std::string& text = stream.error().payload();
        return AppError::audio(
            ui_is_chinese() ? fmt::format("无法打开麦克风：{}", text) : fmt::format("could not open the microphone: {}", text));
    }
    return std::move(*stream);
}

}  // namespace qv::audio
