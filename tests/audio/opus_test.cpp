// Upload encoding: the Ogg pages are parsed here field by field (flags, serial, sequence, checksums,
// granules, headers), the stream decodes back to the sound, and opusinfo accepts it.
#include <gtest/gtest.h>
#include <opus.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <numbers>
#include <random>

#include "ai/presets.h"
#include "audio/opus.h"
#include "audio/wav.h"
#include "support/process.h"
#include "support/temp_dir.h"

using namespace qv::audio;

namespace {

// Reads a little-endian field of up to 8 bytes by starting at its last byte and shifting each
// earlier one in below: bytes 80 3E give 0x3E80, 16000. The cast to unsigned char keeps a byte
// above 0x7F from being sign-extended over the bits already gathered.
std::uint64_t le(const std::string& b, std::size_t at, int bytes)
{
    std::uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
    return v;
}

// Bit by bit, independently of the writer's table.
std::uint32_t reference_crc(const std::string& data)
{
    // Ogg's checksum starts at zero, takes the top bit first and has no final inversion, so a
    // stock CRC-32 routine would not agree with it.
    std::uint32_t crc = 0;
    for (unsigned char byte : data) {
        crc ^= static_cast<std::uint32_t>(byte) << 24;
        for (int b = 0; b < 8; ++b) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
}

struct Page {
    unsigned flags;
    // Signed, so that a field of all one bits reads as -1, the mark of a page on which no packet
    // ends.
    std::int64_t granule;
    std::uint32_t serial;
    std::uint32_t sequence;
    bool crc_ok;
    std::vector<unsigned> lacing;
    std::string body;
};

struct Packet {
    std::string bytes;
    std::int64_t granule;  // of the page it ends on
    // Index into the vector given to packets_of, not the sequence number stored in the page.
    std::size_t page;
};

// Walks the stream page by page, finding where the next one starts from the current page's own
// segment table. Mismatches are recorded with EXPECT, since ASSERT cannot be used in a function
// that returns a value. An empty stream gives no pages, which the callers' page counts then catch.
std::vector<Page> parse_pages(const std::string& stream)
{
    std::vector<Page> pages;
    std::size_t at = 0;
    while (at < stream.size()) {
        EXPECT_EQ(stream.substr(at, 4), "OggS") << "page at " << at;
        EXPECT_EQ(stream[at + 4], 0);
        Page p;
        p.flags = static_cast<unsigned char>(stream[at + 5]);
        p.granule = static_cast<std::int64_t>(le(stream, at + 6, 8));
        p.serial = static_cast<std::uint32_t>(le(stream, at + 14, 4));
        p.sequence = static_cast<std::uint32_t>(le(stream, at + 18, 4));
        auto stored_crc = static_cast<std::uint32_t>(le(stream, at + 22, 4));
        unsigned segments = static_cast<unsigned char>(stream[at + 26]);
        std::size_t body_size = 0;
        for (unsigned i = 0; i < segments; ++i) {
            p.lacing.push_back(static_cast<unsigned char>(stream[at + 27 + i]));
            body_size += p.lacing.back();
        }
        // 27 fixed header bytes, one byte per segment, then the body: the OpusHead page is 27 + 1
        // + 19 = 47 bytes.
        std::size_t size = 27 + segments + body_size;
        std::string page = stream.substr(at, size);
        p.body = page.substr(27 + segments);
        // The checksum is defined over the page with its own field zeroed. The stored value has
        // been read by now, and this is a copy, so the stream stays as it was.
        std::fill(page.begin() + 22, page.begin() + 26, '\0');
        p.crc_ok = reference_crc(page) == stored_crc;
        pages.push_back(std::move(p));
        at += size;
    }
    return pages;
}

// Joins segments back into packets, carrying an unfinished one over to the next page. A packet
// that spans pages gets the granule and index of the page it ends on.
std::vector<Packet> packets_of(const std::vector<Page>& pages)
{
    std::vector<Packet> packets;
    std::string current;
    bool open = false;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const Page& p = pages[i];
        // Here open still tells how the previous page ended: a page must be flagged as continued
        // exactly when a packet was left unfinished.
        EXPECT_EQ((p.flags & 0x01) != 0, open) << "continued flag of page " << i;
        std::size_t at = 0;
        for (unsigned lace : p.lacing) {
            current += p.body.substr(at, lace);
            at += lace;
            // A value of 255 means more follows and a smaller one ends the packet: 600 bytes are
            // laced 255, 255, 90, and exactly 255 bytes need 255, 0.
            open = lace == 255;
            if (!open) {
                packets.push_back({current, p.granule, i});
                current.clear();
            }
        }
    }
    EXPECT_FALSE(open) << "stream ends inside a packet";
    return packets;
}

// Asks libopus for the encoder's delay instead of fixing a number that could differ between
// library versions. The result counts samples at 16 kHz, so tests multiply it by 3 to get the 48
// kHz ticks of pre-skip and granules.
int encoder_lookahead()
{
    int error = 0;
    OpusEncoder* e = opus_encoder_create(16000, 1, OPUS_APPLICATION_VOIP, &error);
    opus_encoder_ctl(e, OPUS_SET_BITRATE(24000));
    opus_int32 lookahead = 0;
    opus_encoder_ctl(e, OPUS_GET_LOOKAHEAD(&lookahead));
    opus_encoder_destroy(e);
    return lookahead;
}

// A failed encode is recorded and comes back as an empty string, so tests that parse it stop at
// their page or packet count.
std::string encode(const std::vector<float>& samples)
{
    auto stream = encode_ogg_opus(samples);
    EXPECT_TRUE(stream) << (stream ? "" : stream.error().payload());
    return stream ? *stream : std::string();
}

std::vector<float> sine(std::size_t n, double hz, float amplitude)
{
    std::vector<float> out(n);
    for (std::size_t i = 0; i < n; ++i)
        out[i] = amplitude * static_cast<float>(std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) / 16000.0));
    return out;
}

// Looks through PATH in order and returns the first executable match, or an empty string if there
// is none. The loop runs while start <= size so that an empty entry after a trailing colon is
// tried too; it stands for the current directory.
std::string find_program(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= dirs.size()) {
        std::size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::filesystem::path candidate = std::filesystem::path(dirs.substr(start, end - start)) / name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
        start = end + 1;
    }
    return {};
}

}  // namespace

TEST(OggOpus, headers_stand_alone_on_the_first_two_pages)
{
    auto pages = parse_pages(encode({}));
    ASSERT_EQ(pages.size(), 3u);
    const std::uint16_t pre_skip = static_cast<std::uint16_t>(encoder_lookahead() * 3);

    EXPECT_EQ(pages[0].flags, 0x02u);  // beginning of stream only
    EXPECT_EQ(pages[0].granule, 0);
    // The 19 bytes are the 8-byte signature, version, channel count, 2 bytes of pre-skip, 4 of
    // input rate, 2 of gain and the mapping family.
    ASSERT_EQ(pages[0].lacing, std::vector<unsigned> {19});
    const std::string& head = pages[0].body;
    EXPECT_EQ(head.substr(0, 8), "OpusHead");
    EXPECT_EQ(head[8], 1);
    EXPECT_EQ(head[9], 1);
    EXPECT_EQ(le(head, 10, 2), pre_skip);
    EXPECT_EQ(le(head, 12, 4), 16000u);
    EXPECT_EQ(le(head, 16, 2), 0u);
    EXPECT_EQ(head[18], 0);

    EXPECT_EQ(pages[1].flags, 0x00u);
    EXPECT_EQ(pages[1].granule, 0);
    const std::string& tags = pages[1].body;
    ASSERT_EQ(pages[1].lacing.size(), 1u);
    EXPECT_EQ(tags.substr(0, 8), "OpusTags");
    // The vendor text is preceded by its length and followed by a count of comments, here none: 8
    // + 4 + 8 + 4 = 24 bytes.
    EXPECT_EQ(le(tags, 8, 4), std::string("Quorvane").size());
    EXPECT_EQ(tags.substr(12, 8), "Quorvane");
    EXPECT_EQ(le(tags, 20, 4), 0u);
    EXPECT_EQ(tags.size(), 24u);

    // No samples still make one packet of silence, ending the stream at the pre-skip.
    EXPECT_EQ(pages[2].flags, 0x04u);
    EXPECT_EQ(pages[2].granule, pre_skip);
    EXPECT_EQ(pages[2].lacing.size(), 1u);
}

TEST(OggOpus, granules_count_48_khz_ticks_and_the_last_one_only_real_samples)
{
    const std::int64_t pre_skip = encoder_lookahead() * 3;
    // A packet holds 320 samples, 20 ms or 960 ticks, and the final granule is the pre-skip plus 3
    // ticks per real sample. 1000 samples need 4 packets, which could hold 3840 ticks, but the
    // granule stops at 3000 so that a player drops the padding.
    struct Case {
        std::size_t samples;
        std::size_t packets;
        std::int64_t last_granule;
    } cases[] = {
        {0, 1, pre_skip},
        {320, 1, pre_skip + 960},
        {321, 2, pre_skip + 963},   // the second frame holds one sample and 319 zeros
        {640, 2, pre_skip + 1920},  // the same value a non-final packet 1 would carry
        {1000, 4, pre_skip + 3000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.samples << " samples");
        auto pages = parse_pages(encode(sine(c.samples, 300, 0.3f)));
        ASSERT_EQ(pages.size(), 3u);
        EXPECT_EQ(pages[2].granule, c.last_granule);
        EXPECT_EQ(pages[2].lacing.size(), c.packets);
        EXPECT_EQ(pages[2].flags, 0x04u);
    }
}

TEST(OggOpus, every_page_is_sound_and_carries_the_one_serial)
{
    // 30 s: more packets than one page's segment table holds.
    std::mt19937 rng(3);
    std::normal_distribution<float> dist(0.0f, 0.2f);
    // 480,000 samples divide evenly into 1500 packets of 320, the count expected below.
    std::vector<float> samples(16000 * 30);
    for (auto& s : samples) s = dist(rng);
    std::string stream = encode(samples);
    auto pages = parse_pages(stream);
    // Two header pages and at least two of audio, so that the rules are also tested across a break
    // between audio pages.
    ASSERT_GE(pages.size(), 4u);
    const std::int64_t pre_skip = encoder_lookahead() * 3;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "page " << i);
        EXPECT_TRUE(pages[i].crc_ok);
        EXPECT_EQ(pages[i].serial, ogg_stream_serial);
        EXPECT_EQ(pages[i].sequence, i);
        EXPECT_LE(pages[i].lacing.size(), 255u);
        EXPECT_EQ((pages[i].flags & 0x04) != 0, i + 1 == pages.size());
        EXPECT_EQ((pages[i].flags & 0x02) != 0, i == 0);
    }
    auto packets = packets_of(pages);
    ASSERT_EQ(packets.size(), 2u + 1500u);
    // A page's granule is that of the last packet completed on it: packet k ends at 960 (k + 1).
    for (std::size_t i = 2; i < pages.size(); ++i) {
        std::size_t last = 0;
        for (std::size_t k = 0; k < packets.size(); ++k)
            if (packets[k].page == i) last = k;
        // Packets 0 and 1 are the headers. If packet 256 were the last to end on page 2, its audio
        // index would be 254 and the granule pre-skip + 960 * 255.
        std::int64_t audio_index = static_cast<std::int64_t>(last) - 2;
        EXPECT_EQ(pages[i].granule, pre_skip + 960 * (audio_index + 1)) << "page " << i;
    }
    // Made at another time, the stream carries the same serial and is the same.
    EXPECT_EQ(encode(samples), stream);
}

TEST(OggOpus, the_stream_decodes_back_to_the_sound)
{
    auto input = sine(16000, 440, 0.5f);
    auto packets = packets_of(parse_pages(encode(input)));
    ASSERT_EQ(packets.size(), 2u + 50u);
    // Not multiplied by 3 here, because the decoder below runs at 16 kHz as well.
    const int pre_skip_16k = encoder_lookahead();
    int error = 0;
    OpusDecoder* decoder = opus_decoder_create(16000, 1, &error);
    ASSERT_EQ(error, 0);
    std::vector<float> decoded;
    // Ample room: the longest Opus packet, 120 ms, decodes to 1920 samples at this rate.
    std::vector<float> frame(5760);
    for (std::size_t k = 2; k < packets.size(); ++k) {
        const auto& p = packets[k].bytes;
        int n = opus_decode_float(decoder, reinterpret_cast<const unsigned char*>(p.data()), static_cast<opus_int32>(p.size()),
                                  frame.data(), 5760, 0);
        // A negative result is an error code and must not reach the insert below as a length.
        ASSERT_GT(n, 0);
        decoded.insert(decoded.end(), frame.begin(), frame.begin() + n);
    }
    opus_decoder_destroy(decoder);
    // The lengths match because the input is a whole number of frames and the bare decoder does
    // not remove the pre-skip; the comparison below has to shift by it.
    ASSERT_EQ(decoded.size(), input.size());
    // Past the encoder's start-up, the decoded signal follows the input, late by the pre-skip.
    double dot = 0, in_energy = 0, out_energy = 0;
    for (std::size_t i = 1600; i + pre_skip_16k < input.size(); ++i) {
        double a = input[i], b = decoded[i + pre_skip_16k];
        dot += a * b;
        in_energy += a * a;
        out_energy += b * b;
    }
    // Normalized correlation ignores loudness and judges shape and timing. One cycle of 440 Hz is
    // about 36 samples, so a delay wrong by 3 samples would bring even a perfect copy down to
    // about 0.87.
    EXPECT_GT(dot / std::sqrt(in_energy * out_energy), 0.9);
}

TEST(OggOpus, opusinfo_accepts_the_stream)
{
    std::string opusinfo = find_program("opusinfo");
    ASSERT_FALSE(opusinfo.empty()) << "opusinfo (opus-tools) is needed";
    qv::test::TempDir dir;
    auto file = dir / "speech.ogg";
    // The extra 123 samples leave the last frame partly filled, so the reported length shows
    // whether the padding is trimmed.
    qv::test::write_file(file, encode(sine(16000 * 3 + 123, 440, 0.5f)));
    qv::test::Child child({opusinfo, file.string()});
    while (child.read_line()) {
    }
    auto rc = child.wait();
    ASSERT_TRUE(rc.has_value());
    EXPECT_EQ(*rc, 0);
    std::string output;
    for (const auto& line : child.lines()) output += line + "\n";
    EXPECT_EQ(output.find("WARNING"), std::string::npos) << output;
    EXPECT_NE(output.find("Encoded with Quorvane"), std::string::npos) << output;
    // Pins the serial's actual value in hex, where the page test compares it with the constant.
    EXPECT_NE(output.find("serial: 51564f50"), std::string::npos) << output;
    // 48,123 samples last 3.0077 s, shown cut to milliseconds; the 151 whole frames would have
    // lasted 3.020 s.
    EXPECT_NE(output.find("Playback length: 0m:03.007s"), std::string::npos) << output;
}

TEST(OggPageWriter, a_packet_longer_than_a_page_carries_on_with_the_continued_flag)
{
    std::string out;
    OggPageWriter writer(7, out);
    // An exact multiple of 255 that also overflows one segment table, so the packet needs both a
    // closing 0 and a second page.
    std::vector<unsigned char> big(255 * 300, 0xAB);
    writer.write_packet(big, 1234, OggPageWriter::PacketEnd::Packet);
    std::vector<unsigned char> small(10, 0x01);
    writer.write_packet(small, 5678, OggPageWriter::PacketEnd::Stream);
    auto pages = parse_pages(out);
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[0].flags, 0x02u);
    EXPECT_EQ(pages[0].lacing.size(), 255u);
    EXPECT_EQ(pages[0].granule, -1);  // no packet ends on it
    EXPECT_EQ(pages[1].flags, 0x01u | 0x04u);
    // 45 more lacing values of 255, the 0 that ends the 76,500-byte packet, then the small packet.
    EXPECT_EQ(pages[1].lacing.size(), 47u);
    // Both packets end on this page and the later one sets its granule, so 1234 appears nowhere.
    EXPECT_EQ(pages[1].granule, 5678);
    auto packets = packets_of(pages);
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(packets[0].bytes.size(), big.size());
    EXPECT_EQ(packets[1].bytes.size(), small.size());
    for (const auto& p : pages) EXPECT_TRUE(p.crc_ok);
}

TEST(OggPageWriter, a_page_closes_when_its_segment_table_is_full)
{
    std::string out;
    OggPageWriter writer(9, out);
    std::vector<unsigned char> packet(60, 0x42);
    // Closes the first page at once, as for a header, so the 300 packets that follow start on a
    // fresh one.
    writer.write_packet(packet, 0, OggPageWriter::PacketEnd::Page);
    for (int k = 1; k <= 300; ++k)
        writer.write_packet(packet, static_cast<std::uint64_t>(k) * 10,
                            k == 300 ? OggPageWriter::PacketEnd::Stream : OggPageWriter::PacketEnd::Packet);
    auto pages = parse_pages(out);
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_EQ(pages[1].lacing.size(), 255u);
    // Each 60-byte packet takes one lacing value, so the page fills at k = 255 with granule 2550.
    // That packet is complete, so the next page is not a continuation, and it takes the remaining
    // 45.
    EXPECT_EQ(pages[1].granule, 2550);
    EXPECT_EQ(pages[1].flags, 0u);
    EXPECT_EQ(pages[2].lacing.size(), 45u);
    EXPECT_EQ(pages[2].granule, 3000);
}

TEST(UploadEncoding, samples_are_converted_to_16_bits_by_the_wav_rule)
{
    // Values are clamped to -1..1, scaled by 32767 and truncated: 0.5 gives 16383.5 and so 16383.
    // The lowest result is -32767, not -32768, and NaN becomes silence.
    EXPECT_EQ(samples_to_i16(std::vector<float> {1.5f, -1.5f, NAN, 0.5f}),
              (std::vector<std::int16_t> {32767, -32767, 0, 16383}));
}

TEST(UploadEncoding, the_opus_flag_chooses_ogg_opus_else_the_wav_file)
{
    auto samples = sine(8000, 440, 0.5f);
    auto wav = encode_upload(false, samples);
    ASSERT_TRUE(wav);
    EXPECT_EQ(wav->format, AudioFormat::Wav);
    EXPECT_EQ(wav->bytes, encode_wav(samples));
    auto opus = encode_upload(true, samples);
    ASSERT_TRUE(opus);
    EXPECT_EQ(opus->format, AudioFormat::OggOpus);
    // Comparing whole files works because encoding the same samples again gives the same bytes,
    // serial included.
    EXPECT_EQ(opus->bytes, encode(samples));
}

TEST(UploadEncoding, presets_that_ask_for_opus_get_it_and_every_other_id_gets_wav)
{
    auto samples = sine(8000, 440, 0.5f);  // the provider check's test tone is this long
    // Expectations come from the preset's own opus field, so a preset added to the list is covered
    // without a change here.
    for (const auto& preset : qv::ai::builtin_presets()) {
        auto upload = encode_for_provider(preset.id, samples);
        ASSERT_TRUE(upload) << preset.id;
        EXPECT_EQ(upload->format, preset.opus ? AudioFormat::OggOpus : AudioFormat::Wav) << preset.id;
        EXPECT_EQ(upload->bytes, preset.opus ? encode(samples) : encode_wav(samples)) << preset.id;
    }
    auto builtin = encode_for_provider(qv::ai::builtin_preset_id, samples);
    ASSERT_TRUE(builtin);
    EXPECT_EQ(builtin->format, AudioFormat::OggOpus);
    // Ids are matched exactly, capitals and trailing spaces included, and an unknown one falls
    // back to WAV instead of failing.
    for (std::string id : {"", "no-such-preset", "Quorvane", "quorvane "}) {
        auto upload = encode_for_provider(id, samples);
        ASSERT_TRUE(upload) << id;
        EXPECT_EQ(upload->format, AudioFormat::Wav) << id;
        EXPECT_EQ(upload->bytes, encode_wav(samples)) << id;
    }
}
