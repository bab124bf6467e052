// WAV writing and reading, and the waveform text stored with every take.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "audio/wav.h"
#include "support/temp_dir.h"

using namespace qv::audio;

// GCC 12 warns about members left to their defaults in designated initializers, which is what Fmt
// cases below mean to do.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

// Puts the low byte first, as RIFF stores its numbers: 16000 is 0x3E80 and becomes 80 3E. The
// braces build a string of exactly two characters, so a zero byte counts like any other.
std::string le16(std::uint16_t v)
{
    return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
}

// Low half first, each half through le16, so 16000 becomes 80 3E 00 00.
std::string le32(std::uint32_t v)
{
    return le16(static_cast<std::uint16_t>(v & 0xFFFF)) + le16(static_cast<std::uint16_t>(v >> 16));
}

// The length field counts the payload alone. No pad byte is added after an odd payload, so a test
// that needs one appends it itself, outside the length.
std::string chunk(std::string_view id, const std::string& payload)
{
    return std::string(id) + le32(static_cast<std::uint32_t>(payload.size())) + payload;
}

// A chunk whose length field says `length` whatever follows.
std::string chunk_head(std::string_view id, std::uint32_t length)
{
    return std::string(id) + le32(length);
}

// The extra 4 is the "WAVE" tag, which the RIFF length covers along with the body. With a 24-byte
// fmt chunk and a 12-byte data chunk that makes 40.
std::string riff(const std::string& body)
{
    return "RIFF" + le32(static_cast<std::uint32_t>(4 + body.size())) + "WAVE" + body;
}

// The defaults describe mono 16-bit PCM at 16 kHz, and a case overrides just the field it is
// about. Designated initializers must follow the order of declaration, so moving a field breaks
// the cases that name several.
struct Fmt {
    std::uint16_t tag = 1;
    std::uint16_t channels = 1;
    std::uint32_t rate = 16000;
    std::uint16_t bits = 16;
    std::uint16_t align = 0;       // 0: channels * bits / 8
    std::uint32_t byte_rate = 0;   // 0: align * rate
    std::string extension;         // appended after the 16 common bytes

    // Derives the block size and the byte rate unless a case sets them: the defaults give 2 and
    // 32000. Since zero selects the derived value, a case with no channels or no bits sets `align`
    // itself to keep the block size from coming out as zero.
    std::string bytes() const
    {
        std::uint16_t a = align ? align : static_cast<std::uint16_t>(channels * bits / 8);
        std::uint32_t br = byte_rate ? byte_rate : a * rate;
        return le16(tag) + le16(channels) + le32(rate) + le32(br) + le16(a) + le16(bits) + extension;
    }
};

// The chunk is 16 bytes long plus the extension: an `extension` of le16(0) gives the 18-byte form,
// and one from extensible() the 40-byte form.
std::string fmt_chunk(const Fmt& f)
{
    return chunk("fmt ", f.bytes());
}

// A sub-format identifier of 16 bytes: the format tag in the first two, then 14 bytes that both
// constants share. The explicit 14 is needed because the literal starts with a zero byte, where a
// plain C string would end.
const std::string pcm_guid = le16(1) + std::string("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14);
const std::string float_guid = le16(3) + std::string("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14);

// Yields 24 bytes: 2 for `size`, 2 for `valid_bits`, 4 for a fixed field and 16 for the
// identifier. A consistent `size` is 22, since it leaves out its own two bytes; callers pass
// another value to make the extension ill-formed.
std::string extensible(std::uint16_t size, std::uint16_t valid_bits, const std::string& guid)
{
    return le16(size) + le16(valid_bits) + le32(4) + guid;
}

// Gives the refusal's text, or a marker that matches no expected message, so input that decodes by
// mistake fails the caller's comparison instead of reading an error that isn't there. The kind is
// checked with EXPECT because ASSERT can't be used in a function that returns a value.
std::string error_of(const std::string& bytes)
{
    auto decoded = decode_wav(bytes);
    if (decoded) return "(decoded)";
    EXPECT_EQ(decoded.error().kind(), qv::AppError::Kind::Audio);
    return decoded.error().payload();
}

}  // namespace

TEST(WavWrite, the_header_of_two_samples_byte_for_byte)
{
    // The file is 48 bytes: 44 of header and two samples of 2. Hence 40 in the RIFF length, which
    // leaves out the first 8 bytes, and 4 in the data length.
    const unsigned char golden[] = {
        'R', 'I', 'F', 'F', 40, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0, 1, 0,
        0x80, 0x3E, 0, 0, 0x00, 0x7D, 0, 0, 2, 0, 16, 0, 'd', 'a', 't', 'a', 4, 0, 0, 0,
        0xFF, 0x3F,  // 0.5 -> 16383
        0x01, 0x80,  // -1.0 -> -32767
    };
    EXPECT_EQ(encode_wav(std::vector<float> {0.5f, -1.0f}), std::string(reinterpret_cast<const char*>(golden), sizeof golden));
}

TEST(WavWrite, no_samples_give_the_bare_header_with_empty_sizes)
{
    std::string wav = encode_wav({});
    // Must stop the test on a wrong size, as substr throws when its start lies past the end.
    ASSERT_EQ(wav.size(), 44u);
    // 36 is the 44-byte file less the RIFF tag and the length field itself.
    EXPECT_EQ(wav.substr(4, 4), le32(36));
    EXPECT_EQ(wav.substr(40, 4), le32(0));
    EXPECT_EQ(wav.substr(36, 4), "data");
}

TEST(WavWrite, samples_are_clamped_scaled_and_truncated_toward_zero)
{
    // Full scale is 32767 on both sides, so -1.5 gives -32767 and not -32768. The last case tells
    // truncation from rounding: -0.99999 * 32767 is about -32766.67, which rounding would turn
    // into -32767.
    struct Case {
        float in;
        std::int16_t out;
    } cases[] = {{1.5f, 32767},  {-1.5f, -32767}, {0.5f, 16383}, {-0.5f, -16383}, {NAN, 0},
                 {INFINITY, 32767}, {-INFINITY, -32767}, {1e-6f, 0}, {-0.99999f, -32766}};
    for (const auto& c : cases) {
        EXPECT_EQ(sample_to_i16(c.in), c.out) << c.in;
        std::string wav = encode_wav(std::vector<float> {c.in});
        // The encoder must agree with sample_to_i16 on the same input; the sample starts right
        // after the 44-byte header.
        EXPECT_EQ(wav.substr(44), le16(static_cast<std::uint16_t>(c.out))) << c.in;
    }
}

TEST(WavRoundTrip, encode_decode_encode_gives_the_same_file)
{
    // A fixed seed keeps the samples the same from run to run, and the range passes 1.0 on both
    // sides so that clamped values take part too.
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> dist(-1.2f, 1.2f);
    std::vector<float> samples(16000);
    for (auto& s : samples) s = dist(rng);
    std::string first = encode_wav(samples);
    auto decoded = decode_wav(first);
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->size(), samples.size());
    EXPECT_EQ((*decoded)[0], static_cast<float>(sample_to_i16(samples[0])) / 32767.0f);
    // Files are compared, not samples, because the first encoding already drops precision.
    // Truncation makes this strict: if a decoded n / 32767 scaled back to slightly less than n,
    // the second file would hold a value one step nearer zero.
    EXPECT_EQ(encode_wav(*decoded), first);
}

// A recording of no samples is a success with an empty vector, not an error.
TEST(WavRead, a_bare_header_reads_as_no_samples)
{
    auto decoded = decode_wav(encode_wav({}));
    ASSERT_TRUE(decoded);
    EXPECT_TRUE(decoded->empty());
}

TEST(WavRead, other_layouts_are_read_sample_by_sample)
{
    // Stereo 44.1 kHz: both channels interleaved, rate ignored.
    std::string stereo = riff(fmt_chunk({.channels = 2, .rate = 44100}) +
                              chunk("data", le16(32767) + le16(static_cast<std::uint16_t>(-32768)) + le16(0) + le16(1)));
    auto s = decode_wav(stereo);
    ASSERT_TRUE(s);
    // The divisor is 32767 for negative values as well, so -32768 lands just below -1.0. Decoding
    // doesn't clamp it, which the next check pins.
    EXPECT_EQ(*s, (std::vector<float> {1.0f, -32768.0f / 32767.0f, 0.0f, 1.0f / 32767.0f}));
    EXPECT_LT((*s)[1], -1.0f);

    // 8-bit samples are unsigned around 128.
    auto eight = decode_wav(riff(fmt_chunk({.bits = 8}) + chunk("data", std::string("\x00\x80\xFF\x7F", 4))));
    ASSERT_TRUE(eight);
    // The offset from 128 is divided by 32767, not by 127: byte 0xFF gives 127 / 32767, about
    // 0.004. An 8-bit file therefore never comes near full scale.
    EXPECT_EQ(*eight, (std::vector<float> {-128.0f / 32767.0f, 0.0f, 127.0f / 32767.0f, -1.0f / 32767.0f}));

    // A fact chunk, an odd-length chunk with its pad byte, and the extensible PCM form.
    std::string dressed = riff(fmt_chunk({.tag = 0xFFFE, .extension = extensible(22, 16, pcm_guid)}) +
                               chunk("fact", le32(1)) + chunk("LIST", "abc") + std::string(1, '\0') +
                               chunk("data", le16(100)));
    // "abc" has length 3 and its pad byte lies outside that length. A reader that didn't skip the
    // pad would look for the data chunk one byte too early.
    auto d = decode_wav(dressed);
    ASSERT_TRUE(d) << d.error().payload();
    EXPECT_EQ(*d, (std::vector<float> {100.0f / 32767.0f}));

    // PCM format chunks of 18 and 40 bytes.
    auto eighteen = decode_wav(riff(fmt_chunk({.extension = le16(0)}) + chunk("data", le16(7))));
    ASSERT_TRUE(eighteen);
    // The tag here is still 1, so the 22 bytes after the size field are accepted as zeros, without
    // a sub-format identifier.
    auto forty = decode_wav(riff(fmt_chunk({.extension = le16(22) + std::string(22, '\0')}) + chunk("data", le16(7))));
    ASSERT_TRUE(forty);
    EXPECT_EQ(*forty, (std::vector<float> {7.0f / 32767.0f}));
}

// Cases that get past the RIFF and WAVE tags mostly spoil one property of a file that would
// otherwise decode, so the message shows which check refused it. A 24-bit sample is given all its
// 3 bytes, for instance, so that its length can't be what is refused.
TEST(WavRead, every_refusal_names_its_reason)
{
    const std::string ill = "Ill-formed WAVE file: ";
    // Two bytes of data, even for the 32-bit and 64-bit formats they don't fill: those cases
    // expect a complaint about the format, so the fmt chunk has to be judged before the data
    // length.
    const std::string one_sample = chunk("data", le16(1));
    // The two length cases differ in what they divide by. Three bytes are not a multiple of a
    // 2-byte sample; three 16-bit stereo samples are, but their 6 bytes are not a multiple of the
    // 4-byte block and get the other message.
    struct Case {
        const char* what;
        std::string bytes;
        std::string description;
    } cases[] = {
        {"empty file", "", "Failed to read enough bytes."},
        {"text file", "this is not a recording at all", ill + "no RIFF tag found"},
        {"another RIFF form", "RIFF" + le32(4) + "AVI ", ill + "no WAVE tag found"},
        {"header cut short", encode_wav(std::vector<float> {0.1f}).substr(0, 30), "Failed to read enough bytes."},
        {"no data chunk", riff(fmt_chunk({})), "Failed to read enough bytes."},
        {"data cut short", riff(fmt_chunk({}) + chunk_head("data", 4) + le16(1)), "Failed to read enough bytes."},
        {"data before fmt", riff(one_sample + fmt_chunk({})), ill + "missing fmt chunk"},
        {"fmt of 14 bytes", riff(chunk("fmt ", Fmt {}.bytes().substr(0, 14)) + one_sample), ill + "invalid fmt chunk size"},
        {"PCM fmt of 20 bytes", riff(fmt_chunk({.extension = le32(0)}) + one_sample), ill + "unexpected fmt chunk size"},
        {"float fmt of 20 bytes", riff(fmt_chunk({.tag = 3, .bits = 32, .extension = le32(0)}) + one_sample),
         ill + "unexpected fmt chunk size"},
        {"extensible fmt under 40 bytes", riff(fmt_chunk({.tag = 0xFFFE, .extension = le16(22)}) + one_sample),
         ill + "unexpected fmt chunk size"},
        {"18-byte PCM of 32 bits", riff(fmt_chunk({.bits = 32, .extension = le16(0)}) + one_sample),
         ill + "bits per sample is not 8 or 16"},
        {"18-byte float with an extension", riff(fmt_chunk({.tag = 3, .bits = 32, .extension = le16(2)}) + one_sample),
         ill + "unexpected WAVEFORMATEX size"},
        {"extensible with a short extension",
         riff(fmt_chunk({.tag = 0xFFFE, .extension = extensible(20, 16, pcm_guid)}) + one_sample),
         ill + "unexpected WAVEFORMATEXTENSIBLE size"},
        {"64-bit float", riff(fmt_chunk({.tag = 3, .bits = 64}) + one_sample), ill + "bits per sample is not 32"},
        {"no channels", riff(fmt_chunk({.channels = 0, .align = 2}) + one_sample), ill + "file contains zero channels"},
        {"zero bits", riff(fmt_chunk({.bits = 0, .align = 2}) + one_sample), ill + "bits per sample is 0"},
        {"12 bits", riff(fmt_chunk({.bits = 12, .align = 2}) + one_sample), ill + "bits per sample is not a multiple of 8"},
        {"16 bits in 1-byte blocks", riff(fmt_chunk({.bits = 16, .align = 1}) + one_sample),
         ill + "sample bits exceeds size of sample"},
        {"wrong byte rate", riff(fmt_chunk({.byte_rate = 1000}) + one_sample), ill + "inconsistent fmt chunk"},
        {"odd data length", riff(fmt_chunk({}) + chunk("data", "abc") + std::string(1, '\0')),
         ill + "data chunk length is not a multiple of sample size"},
        {"stereo with a lone sample", riff(fmt_chunk({.channels = 2}) + chunk("data", le16(1) + le16(2) + le16(3))),
         ill + "invalid data chunk length"},
        {"ADPCM", riff(fmt_chunk({.tag = 2}) + one_sample), "The wave format of the file is not supported."},
        {"extensible of an unknown sub-format",
         riff(fmt_chunk({.tag = 0xFFFE, .extension = extensible(22, 16, le16(2) + pcm_guid.substr(2))}) + one_sample),
         "The wave format of the file is not supported."},
        {"8 bits in 2-byte samples", riff(fmt_chunk({.bits = 8, .align = 2}) + one_sample),
         "The wave format of the file is not supported."},
        {"24-bit PCM", riff(fmt_chunk({.bits = 24}) + chunk("data", std::string(3, '\x01'))),
         "The sample has more bits than the destination type."},
        {"32-bit float", riff(fmt_chunk({.tag = 3, .bits = 32}) + chunk("data", le32(0))),
         "The sample format differs from the destination format."},
        {"extensible float",
         riff(fmt_chunk({.tag = 0xFFFE, .bits = 32, .extension = extensible(22, 32, float_guid)}) + chunk("data", le32(0))),
         "The sample format differs from the destination format."},
    };
    for (const auto& c : cases) {
        // Puts the case's name on failures inside error_of as well, which can't know which case it
        // is working on.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(error_of(c.bytes), "could not read the recording: " + c.description);
    }
}

TEST(WavRead, a_huge_data_length_fails_without_reserving_it)
{
    // The length is even, so it passes as a multiple of the sample size, and the read fails when
    // the second sample is missing. Reserving by it would ask for 2,147,483,647 floats, about 8
    // GiB, for a file of 46 bytes.
    std::string lying = riff(fmt_chunk({}) + chunk_head("data", 0xFFFFFFFE) + le16(5));
    EXPECT_EQ(error_of(lying), "could not read the recording: Failed to read enough bytes.");
}

TEST(WavRead, formats_without_readable_samples_are_only_refused_once_a_sample_is_read)
{
    // The same format with one sample in it is refused in the table of refusals above; with an
    // empty data chunk there is no sample to convert.
    auto decoded = decode_wav(riff(fmt_chunk({.bits = 24}) + chunk("data", "")));
    ASSERT_TRUE(decoded);
    EXPECT_TRUE(decoded->empty());
}

TEST(WavRead, a_recording_file_from_disk_reads_back)
{
    qv::test::TempDir dir;
    std::vector<float> samples {0.25f, -0.25f, 0.0f};
    qv::test::write_file(dir / "take.wav", encode_wav(samples));
    auto decoded = decode_wav(qv::test::read_file(dir / "take.wav"));
    ASSERT_TRUE(decoded);
    // 0.25 * 32767 is 8191.75, cut to 8191, so the values read back are not quite those written.
    EXPECT_EQ(*decoded, (std::vector<float> {8191.0f / 32767.0f, -8191.0f / 32767.0f, 0.0f}));
}

TEST(WaveformPeaks, chunk_counts_follow_the_recording_length)
{
    // Numbers are parted by single spaces, so there is one more number than spaces, except in an
    // empty text, which has none.
    auto count = [](const std::string& text) {
        return text.empty() ? 0 : 1 + std::count(text.begin(), text.end(), ' ');
    };
    // The chunk size is the length divided by 56, rounded up, and the count is the length divided
    // by that size, rounded up again. 57 samples make chunks of 2 and so 29 numbers; 113 make
    // chunks of 3 and so 38. The count therefore drops just past a multiple of 56 and never
    // exceeds 56.
    struct Case {
        std::size_t samples;
        long numbers;
    } cases[] = {{0, 0}, {1, 1}, {10, 10}, {56, 56}, {57, 29}, {112, 56}, {113, 38}, {4'720'000, 56}};
    for (const auto& c : cases) EXPECT_EQ(count(waveform_peaks(std::vector<float>(c.samples, 0.5f))), c.numbers) << c.samples;
    EXPECT_EQ(waveform_peaks({}), "");
}

TEST(WaveformPeaks, values_are_the_scaled_square_root_of_each_chunk_peak)
{
    EXPECT_EQ(waveform_peaks(std::vector<float>(5, 0.0f)), "0 0 0 0 0");
    // Six samples are chunks of one each. The value is sqrt(peak) * 255, truncated and capped at
    // 255: 0.25 gives 127.5 and so 127, 0.01 gives 25, and -4.0 would give 510. A chunk holding
    // nothing but NaN counts as silence.
    EXPECT_EQ(waveform_peaks(std::vector<float> {0.25f, -0.01f, 1.0f, -4.0f, NAN, 0.0f}), "127 25 255 255 0 0");
    // 113 samples: chunks of 3, the last of two; a chunk's peak is its largest magnitude, NaN passed over.
    std::vector<float> samples(113, 0.0f);
    samples[0] = 0.01f;
    samples[1] = -0.25f;
    samples[2] = NAN;
    // Index 112 is the second sample of the short last chunk, so the peak is lost if that chunk is
    // skipped or cut to one sample.
    samples[112] = -1.0f;
    std::string text = waveform_peaks(samples);
    EXPECT_EQ(text.substr(0, 4), "127 ");
    EXPECT_EQ(text.substr(text.size() - 4), " 255");
    EXPECT_EQ(text.find("  "), std::string::npos);
}

// A request sends a long recording's file as it goes, a range at a time: however the file is cut, the
// pieces are the file made at once, each sample as sample_to_i16 makes it, the odd values included.
TEST(WavWrite, a_file_read_in_pieces_is_the_file_made_at_once)
{
    const float values[] = {0.5f,   -1.0f,    1.5f,     -1.5f, NAN,   INFINITY, -INFINITY, -0.0f,
                            1e-6f,  -0.99999f, 0.99999f, 0.25f, -NAN, 3e38f,    -0.3f,     1.0f / 32767.0f};
    // The counts lie on, just below and just above multiples of 8, where code that converts
    // samples in groups passes from full groups to the remainder.
    for (std::size_t count : {0u, 1u, 7u, 8u, 9u, 16u, 17u, 33u, 1000u}) {
        std::vector<float> samples(count);
        // The step of 7 shares no factor with the 16 values, so each run of 16 samples holds them
        // all, in an order that moves them to different places.
        for (std::size_t i = 0; i < count; ++i) samples[i] = values[(i * 7) % std::size(values)];
        // The header is spelled out here instead of taken from encode_wav, so that the whole-file
        // and the piecewise writer are both held to an independent result.
        std::string expected = "RIFF" + le32(36 + 2 * count) + "WAVEfmt " + le32(16) + le16(1) + le16(1) + le32(16000) +
                               le32(32000) + le16(2) + le16(16) + "data" + le32(2 * count);
        for (float s : samples) expected += le16(static_cast<std::uint16_t>(sample_to_i16(s)));
        ASSERT_EQ(wav_size(count), expected.size());
        EXPECT_EQ(encode_wav(samples), expected) << count;

        auto read_in_pieces = [&](std::size_t piece) {
            // The filler makes a byte that no call wrote show up as a difference.
            std::string out(expected.size(), '?');
            for (std::size_t at = 0; at < out.size(); at += piece)
                read_wav_range(samples, at, std::span<char>(out.data() + at, std::min(piece, out.size() - at)));
            return out;
        };
        // Odd sizes cut samples between their two bytes, and 43, 44 and 45 end the first piece
        // just before, at and just after the end of the header.
        for (std::size_t piece : {1u, 2u, 3u, 5u, 17u, 43u, 44u, 45u, 64u})
            EXPECT_EQ(read_in_pieces(piece), expected) << count << " samples in pieces of " << piece;
        // Both ends are included: a cut at 0 asks for an empty first range, and a cut at the full
        // size for an empty range starting at the end of the file.
        for (std::size_t cut = 0; cut <= expected.size(); ++cut) {
            std::string out(expected.size(), '?');
            read_wav_range(samples, 0, std::span<char>(out.data(), cut));
            read_wav_range(samples, cut, std::span<char>(out.data() + cut, out.size() - cut));
            ASSERT_EQ(out, expected) << count << " samples cut at " << cut;
        }
    }
}

// Each chunk's peak wherever in the chunk its largest magnitude, a NaN or an infinity falls: the
// recording is 56 chunks of 9 samples, so that some fall on the wide path and one on the last sample.
TEST(WaveformPeaks, a_chunk_peak_is_found_wherever_in_the_chunk_it_lies)
{
    struct Case {
        std::size_t at;  // the sample of the chunk that holds `value`; the others hold `rest`
        float value;
        float rest;
        std::string peak;
    } cases[] = {
        {0, -0.25f, 0.01f, "127"}, {3, 0.25f, -0.01f, "127"}, {5, -0.25f, 0.01f, "127"}, {8, 0.25f, 0.01f, "127"},
        {2, NAN, 0.0625f, "63"},   {8, NAN, -0.0625f, "63"},  {4, -INFINITY, 0.1f, "255"}, {8, INFINITY, 0.1f, "255"},
        {6, NAN, NAN, "0"},        {1, 0.0f, -0.0f, "0"},
    };
    for (const auto& c : cases) {
        // 504 samples over 56 give chunks of exactly 9, so index 8 is the last sample of a chunk.
        std::vector<float> samples(56 * 9, c.rest);
        // The same place is changed in each chunk, so all 56 numbers must agree. If the changed
        // sample were missed, the first case would give 25, from 0.01, instead of 127.
        for (std::size_t chunk = 0; chunk < 56; ++chunk) samples[chunk * 9 + c.at] = c.value;
        std::string expected = c.peak;
        for (int i = 1; i < 56; ++i) expected += " " + c.peak;
        EXPECT_EQ(waveform_peaks(samples), expected) << c.value << " at " << c.at << " among " << c.rest;
    }
}
