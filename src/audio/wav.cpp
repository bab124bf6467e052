#include "audio/wav.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <optional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qv::audio {

namespace {

constexpr std::uint32_t wav_rate = 16000;
constexpr std::size_t header_bytes = 44;
constexpr std::size_t peak_count = 56;

void put_u32(std::string& out, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// The 44-byte header of a file of `sample_count` samples.
std::array<char, header_bytes> wav_header(std::size_t sample_count)
{
    std::array<char, header_bytes> out {};
    auto put = [&](std::size_t at, std::uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) out[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    auto data_size = static_cast<std::uint32_t>(2 * sample_count);
    std::memcpy(out.data(), "RIFF", 4);
    put(4, 36u + data_size, 4);
    std::memcpy(out.data() + 8, "WAVEfmt ", 8);
    put(16, 16, 4);
    put(20, 1, 2);  // PCM
    put(22, 1, 2);  // mono
    put(24, wav_rate, 4);
    put(28, wav_rate * 2, 4);
    put(32, 2, 2);
    put(34, 16, 2);
    std::memcpy(out.data() + 36, "data", 4);
    put(40, data_size, 4);
    return out;
}

// Each sample as sample_to_i16 makes it, little-endian, into 2 * samples.size() bytes at `out`. Eight
// at a time where the processor has SSE2 (every x86-64 does): the same steps in the same order, so the
// same bits, in a fraction of the time a 295 s recording took one sample at a time.
void put_samples(std::span<const float> samples, char* out)
{
    std::size_t i = 0;
    const std::size_t n = samples.size();
#if defined(__SSE2__)
    const __m128 low = _mm_set1_ps(-1.0f);
    const __m128 high = _mm_set1_ps(1.0f);
    const __m128 scale = _mm_set1_ps(32767.0f);
    auto convert = [&](__m128 v) {
        v = _mm_and_ps(v, _mm_cmpord_ps(v, v));  // NaN gives 0
        v = _mm_min_ps(_mm_max_ps(v, low), high);
        return _mm_cvttps_epi32(_mm_mul_ps(v, scale));  // truncates toward zero
    };
    for (; i + 8 <= n; i += 8) {
        __m128i first = convert(_mm_loadu_ps(samples.data() + i));
        __m128i second = convert(_mm_loadu_ps(samples.data() + i + 4));
        // x86 stores the 16-bit lanes little-endian, as the file wants them.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i), _mm_packs_epi32(first, second));
    }
#endif
    for (; i < n; ++i) {
        auto v = static_cast<std::uint16_t>(sample_to_i16(samples[i]));
        out[2 * i] = static_cast<char>(v & 0xFF);
        out[2 * i + 1] = static_cast<char>(v >> 8);
    }
}

// The largest absolute sample, NaN passed over, 0 for none. Four at a time where the processor has SSE2:
// MAXPS keeps its second operand when the first is NaN, so a NaN is passed over as the plain loop does,
// and a maximum is the same whatever the order.
float chunk_peak(std::span<const float> samples)
{
    std::size_t i = 0;
    float peak = 0.0f;
#if defined(__SSE2__)
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    __m128 peaks = _mm_setzero_ps();
    for (; i + 4 <= samples.size(); i += 4)
        peaks = _mm_max_ps(_mm_and_ps(_mm_loadu_ps(samples.data() + i), magnitude), peaks);
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, peaks);
    for (float lane : lanes) peak = std::max(peak, lane);
#endif
    for (; i < samples.size(); ++i) {
        float a = std::fabs(samples[i]);
        if (a > peak) peak = a;
    }
    return peak;
}

// The reader's refusals, worded as the recording's error text shows them.
constexpr std::string_view short_read = "Failed to read enough bytes.";
constexpr std::string_view unsupported = "The wave format of the file is not supported.";
constexpr std::string_view too_wide = "The sample has more bits than the destination type.";
constexpr std::string_view float_samples = "The sample format differs from the destination format.";

std::string ill_formed(std::string_view reason)
{
    return fmt::format("Ill-formed WAVE file: {}", reason);
}

// A cursor over the bytes that reports running out as the short-read error.
class Reader {
public:
    explicit Reader(std::string_view bytes) : m_bytes(bytes) {}

    bool has(std::size_t n) const { return m_bytes.size() - m_at >= n; }
    std::optional<std::string_view> take(std::size_t n)
    {
        if (!has(n)) return std::nullopt;
        auto out = m_bytes.substr(m_at, n);
        m_at += n;
        return out;
    }
    std::optional<std::uint16_t> u16()
    {
        auto b = take(2);
        if (!b) return std::nullopt;
        return static_cast<std::uint16_t>(byte(*b, 0) | (byte(*b, 1) << 8));
    }
    std::optional<std::uint32_t> u32()
    {
        auto b = take(4);
        if (!b) return std::nullopt;
        return byte(*b, 0) | (byte(*b, 1) << 8) | (byte(*b, 2) << 16) | (byte(*b, 3) << 24);
    }
    bool skip(std::uint64_t n)
    {
        if (m_bytes.size() - m_at < n) return false;
        m_at += static_cast<std::size_t>(n);
        return true;
    }
    std::size_t remaining() const { return m_bytes.size() - m_at; }

private:
    static std::uint32_t byte(std::string_view b, std::size_t i) { return static_cast<unsigned char>(b[i]); }

    std::string_view m_bytes;
    std::size_t m_at {0};
};

enum class Encoding { Pcm, Float, Unsupported };

struct Format {
    Encoding encoding {Encoding::Unsupported};
    std::uint16_t channels {0};
    std::uint32_t sample_rate {0};
    std::uint32_t byte_rate {0};
    std::uint16_t block_align {0};
    std::uint16_t bits {0};
};

// The 16-byte GUID tails of the two sub-formats we read; the first two bytes carry the format tag.
constexpr unsigned char guid_tail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

struct Failure {
    std::string description;
};

// Parses a "fmt " chunk of `length` bytes; the reader stands just after the chunk head.
std::optional<Failure> read_format(Reader& in, std::uint32_t length, Format& f)
{
    if (length < 16) return Failure {ill_formed("invalid fmt chunk size")};
    auto tag = in.u16();
    auto channels = in.u16();
    auto rate = in.u32();
    auto byte_rate = in.u32();
    auto align = in.u16();
    auto bits = in.u16();
    if (!bits) return Failure {std::string(short_read)};
    f.channels = *channels;
    f.sample_rate = *rate;
    f.byte_rate = *byte_rate;
    f.block_align = *align;
    f.bits = *bits;
    std::uint64_t rest = length - 16;

    switch (*tag) {
    case 1: {  // PCM
        if (length != 16 && length != 18 && length != 40) return Failure {ill_formed("unexpected fmt chunk size")};
        if (length > 16) {
            if (!in.u16()) return Failure {std::string(short_read)};  // extension size, not used
            rest -= 2;
            if (f.bits != 8 && f.bits != 16 && f.bits != 24) return Failure {ill_formed("bits per sample is not 8 or 16")};
        }
        f.encoding = Encoding::Pcm;
        break;
    }
    case 3: {  // IEEE float
        if (length != 16 && length != 18) return Failure {ill_formed("unexpected fmt chunk size")};
        if (length == 18) {
            auto extension = in.u16();
            if (!extension) return Failure {std::string(short_read)};
            rest -= 2;
            if (*extension != 0) return Failure {ill_formed("unexpected WAVEFORMATEX size")};
        }
        if (f.bits != 32) return Failure {ill_formed("bits per sample is not 32")};
        f.encoding = Encoding::Float;
        break;
    }
    case 0xFFFE: {  // extensible
        if (length < 40) return Failure {ill_formed("unexpected fmt chunk size")};
        auto extension = in.u16();
        if (!extension) return Failure {std::string(short_read)};
        if (*extension != 22) return Failure {ill_formed("unexpected WAVEFORMATEXTENSIBLE size")};
        auto valid_bits = in.u16();
        auto channel_mask = in.u32();
        auto guid = in.take(16);
        if (!valid_bits || !channel_mask || !guid) return Failure {std::string(short_read)};
        rest -= 24;
        bool known_tail = std::memcmp(guid->data() + 2, guid_tail, sizeof guid_tail) == 0;
        auto sub = static_cast<std::uint16_t>(static_cast<unsigned char>((*guid)[0]) |
                                              (static_cast<unsigned char>((*guid)[1]) << 8));
        if (known_tail && sub == 1)
            f.encoding = Encoding::Pcm;
        else if (known_tail && sub == 3) {
            if (f.bits != 32) return Failure {ill_formed("bits per sample is not 32")};
            f.encoding = Encoding::Float;
        } else
            f.encoding = Encoding::Unsupported;
        break;
    }
    default:
        // Refused only when a sample is read: a file of this kind without samples reads as empty.
        f.encoding = Encoding::Unsupported;
        break;
    }
    if (!in.skip(rest)) return Failure {std::string(short_read)};

    if (f.channels == 0) return Failure {ill_formed("file contains zero channels")};
    if (f.bits == 0) return Failure {ill_formed("bits per sample is 0")};
    if (f.bits % 8 != 0) return Failure {ill_formed("bits per sample is not a multiple of 8")};
    std::uint32_t bytes_per_sample = f.block_align / f.channels;
    if (f.bits > bytes_per_sample * 8) return Failure {ill_formed("sample bits exceeds size of sample")};
    if (static_cast<std::uint64_t>(f.byte_rate) != static_cast<std::uint64_t>(f.block_align) * f.sample_rate)
        return Failure {ill_formed("inconsistent fmt chunk")};
    return std::nullopt;
}

Result<std::vector<float>> read_wav(std::string_view bytes)
{
    auto fail = [](std::string_view description) {
        return AppError::audio(fmt::format("could not read the recording: {}", description));
    };
    Reader in(bytes);
    auto riff = in.take(4);
    if (!riff) return fail(short_read);
    if (*riff != "RIFF") return fail(ill_formed("no RIFF tag found"));
    if (!in.u32()) return fail(short_read);
    auto wave = in.take(4);
    if (!wave) return fail(short_read);
    if (*wave != "WAVE") return fail(ill_formed("no WAVE tag found"));

    std::optional<Format> format;
    std::uint32_t data_length = 0;
    for (;;) {
        auto id = in.take(4);
        auto length = in.u32();
        if (!id || !length) return fail(short_read);
        if (*id == "fmt ") {
            Format f;
            if (auto failure = read_format(in, *length, f)) return fail(failure->description);
            format = f;
        } else if (*id == "fact") {
            // The sample count of a fact chunk says nothing the data chunk does not.
            std::uint64_t rest = *length >= 4 ? *length - 4 : 0;
            if (!in.u32() || !in.skip(rest)) return fail(short_read);
        } else if (*id == "data") {
            if (!format) return fail(ill_formed("missing fmt chunk"));
            data_length = *length;
            break;
        } else {
            // RIFF pads chunks of odd length to an even size.
            if (!in.skip(static_cast<std::uint64_t>(*length) + (*length & 1u))) return fail(short_read);
        }
    }

    const Format& f = *format;
    std::uint32_t bytes_per_sample = f.block_align / f.channels;
    if (data_length % bytes_per_sample != 0) return fail(ill_formed("data chunk length is not a multiple of sample size"));
    std::uint32_t sample_count = data_length / bytes_per_sample;
    if (sample_count % f.channels != 0) return fail(ill_formed("invalid data chunk length"));

    std::vector<float> out;
    if (sample_count == 0) return out;
    if (f.encoding == Encoding::Unsupported) return fail(unsupported);
    if (f.encoding == Encoding::Float) return fail(float_samples);
    if (bytes_per_sample >= 3) return fail(too_wide);
    if (bytes_per_sample == 2 && f.bits != 16) return fail(unsupported);

    // Reserve no more than the bytes present can fill: the length field is outside input.
    out.reserve(std::min<std::size_t>(sample_count, in.remaining() / bytes_per_sample));
    for (std::uint32_t i = 0; i < sample_count; ++i) {
        int value;
        if (bytes_per_sample == 1) {
            auto b = in.take(1);
            if (!b) return fail(short_read);
            value = static_cast<int>(static_cast<unsigned char>((*b)[0])) - 128;
        } else {
            auto v = in.u16();
            if (!v) return fail(short_read);
            value = static_cast<std::int16_t>(*v);
        }
        out.push_back(static_cast<float>(value) / 32767.0f);
    }
    return out;
}

}  // namespace

std::int16_t sample_to_i16(float sample)
{
    if (std::isnan(sample)) return 0;
    float clamped = std::clamp(sample, -1.0f, 1.0f);
    float scaled = clamped * 32767.0f;
    // Saturation cannot trigger after the clamp; it stays for the rule's sake.
    scaled = std::clamp(scaled, -32768.0f, 32767.0f);
    return static_cast<std::int16_t>(scaled);  // truncates toward zero
}

std::vector<std::int16_t> samples_to_i16(std::span<const float> samples)
{
    std::vector<std::int16_t> out(samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i) out[i] = sample_to_i16(samples[i]);
    return out;
}

std::uint64_t wav_size(std::size_t sample_count)
{
    return header_bytes + 2 * static_cast<std::uint64_t>(sample_count);
}

void read_wav_range(std::span<const float> samples, std::uint64_t offset, std::span<char> out)
{
    char* at = out.data();
    std::size_t left = out.size();
    if (offset < header_bytes && left) {
        auto header = wav_header(samples.size());
        std::size_t n = std::min<std::size_t>(left, header_bytes - offset);
        std::memcpy(at, header.data() + offset, n);
        at += n;
        left -= n;
        offset += n;
    }
    if (!left) return;
    std::uint64_t data_at = offset - header_bytes;
    auto sample = static_cast<std::size_t>(data_at / 2);
    if (data_at % 2) {
        // The range starts at the high byte of a sample.
        *at++ = static_cast<char>(static_cast<std::uint16_t>(sample_to_i16(samples[sample])) >> 8);
        --left;
        ++sample;
    }
    std::size_t whole = left / 2;
    put_samples(samples.subspan(sample, whole), at);
    at += 2 * whole;
    if (left % 2) *at = static_cast<char>(static_cast<std::uint16_t>(sample_to_i16(samples[sample + whole])) & 0xFF);
}

std::string encode_wav(std::span<const float> samples)
{
    std::string out(wav_size(samples.size()), '\0');
    read_wav_range(samples, 0, out);
    return out;
}

Result<std::vector<float>> decode_wav(std::string_view bytes)
{
    return read_wav(bytes);
}

std::optional<std::string> mend_cut_wav(std::string_view bytes)
{
    if (bytes.size() < header_bytes) return std::nullopt;
    // Everything but the two lengths must be what encode_wav writes.
    auto own = encode_wav({});
    if (bytes.substr(0, 4) != std::string_view(own).substr(0, 4) ||
        bytes.substr(8, 32) != std::string_view(own).substr(8, 32))
        return std::nullopt;
    Reader length_field(bytes.substr(40, 4));
    std::uint64_t declared = *length_field.u32();
    std::size_t present = bytes.size() - header_bytes;
    if (declared <= present) return std::nullopt;
    std::size_t samples = present / 2;  // an odd last byte is half a sample
    if (samples == 0) return std::nullopt;
    std::string mended(bytes.substr(0, header_bytes + 2 * samples));
    auto data_size = static_cast<std::uint32_t>(2 * samples);
    put_u32(mended, 4, 36u + data_size);
    put_u32(mended, 40, data_size);
    return mended;
}

std::string waveform_peaks(std::span<const float> samples)
{
    const std::size_t n = samples.size();
    if (n == 0) return {};
    const std::size_t chunk = (n + peak_count - 1) / peak_count;
    std::string out;
    out.reserve(peak_count * 4);
    std::size_t written = 0;
    for (std::size_t start = 0; start < n && written < peak_count; start += chunk, ++written) {
        float peak = chunk_peak(samples.subspan(start, std::min(n, start + chunk) - start));
        float value = std::min(1.0f, std::sqrt(peak)) * 255.0f;
        value = std::clamp(value, 0.0f, 255.0f);
        if (written) out.push_back(' ');
        out += std::to_string(static_cast<int>(value));
    }
    return out;
}

}  // namespace qv::audio
