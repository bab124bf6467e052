/*
 * Turns mono 16 kHz samples into a complete upload in memory, as WAV or as Opus packets in an Ogg
 * stream. The preset decides the format, and an Opus upload goes through encode_ogg_opus, which
 * feeds 20 ms frames to libopus and hands each packet to OggPageWriter. The writer collects
 * packets until a page is full or the caller ends it, then appends the page to the output string.
 * The two header packets must come first, and the final packet must end the stream, or buffered
 * audio would never reach the output.
 */
#include "audio/opus.h"

#include <fmt/format.h>
#include <opus.h>

#include <array>
#include <cstring>
#include <memory>

#include "ai/presets.h"
#include "audio/wav.h"

namespace qv::audio {

namespace {

constexpr std::int32_t opus_rate = 16000;
// Ogg Opus counts granules and pre-skip at 48 kHz whatever the input rate, so one input sample
// counts as 3.
constexpr std::int32_t granule_rate = 48000;
constexpr std::int32_t bitrate = 24000;
constexpr int frame_samples = 320;  // 20 ms at 16 kHz
constexpr std::size_t max_packet = 4000;
// The page header stores the number of lacing values in one byte.
constexpr std::size_t max_lacing = 255;

// The Ogg checksum: CRC-32 with polynomial 0x04C11DB7, no reflection, initial value and final xor 0.
constexpr std::array<std::uint32_t, 256> make_crc_table()
{
    std::array<std::uint32_t, 256> table {};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t r = i << 24;
        // Feeds the byte in from the top bit. For i = 1 the bit reaches the top after seven shifts
        // and the eighth leaves 0x04C11DB7, so that is table[1].
        for (int b = 0; b < 8; ++b) r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : (r << 1);
        table[i] = r;
    }
    return table;
}
constexpr auto crc_table = make_crc_table();

std::uint32_t ogg_crc(std::uint32_t crc, const unsigned char* data, std::size_t size)
{
    for (std::size_t i = 0; i < size; ++i) crc = (crc << 8) ^ crc_table[((crc >> 24) ^ data[i]) & 0xFF];
    return crc;
}

// Writes the low byte first whatever the machine's own order: 312 in two bytes is 0x38, 0x01. The
// caller must provide the room.
void put_le(unsigned char* at, std::uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i) at[i] = static_cast<unsigned char>((value >> (8 * i)) & 0xFF);
}

// libopus describes -1 to -7; anything else is reported as its unknown-error code.
std::string codec_error(std::string_view call, int code)
{
    if (code > -1 || code < -7) code = -8;
    return fmt::format("{}: {}", call, opus_strerror(code));
}

AppError opus_failure(std::string_view step, std::string_view call, int code)
{
    return AppError::audio(fmt::format("{}: {}", step, codec_error(call, code)));
}

// Frees the encoder on each early error return as well.
struct EncoderDeleter {
    void operator()(OpusEncoder* e) const { opus_encoder_destroy(e); }
};
using Encoder = std::unique_ptr<OpusEncoder, EncoderDeleter>;

// The fields add up to 8 + 1 + 1 + 2 + 4 + 2 + 1 = 19 bytes. The pre-skip is in 48 kHz units,
// while the rate field only records the input's rate.
std::array<unsigned char, 19> opus_head(std::uint16_t pre_skip)
{
    std::array<unsigned char, 19> head {};
    std::memcpy(head.data(), "OpusHead", 8);
    head[8] = 1;   // version
    head[9] = 1;   // output channels
    put_le(&head[10], pre_skip, 2);
    put_le(&head[12], static_cast<std::uint32_t>(opus_rate), 4);
    put_le(&head[16], 0, 2);  // output gain
    head[18] = 0;             // channel mapping family
    return head;
}

std::vector<unsigned char> opus_tags()
{
    // Magic, vendor length, vendor text and comment count, in that order; both numbers take 4
    // bytes.
    std::vector<unsigned char> tags(8 + 4 + opus_vendor.size() + 4);
    std::memcpy(tags.data(), "OpusTags", 8);
    put_le(&tags[8], opus_vendor.size(), 4);
    std::memcpy(&tags[12], opus_vendor.data(), opus_vendor.size());
    put_le(&tags[12 + opus_vendor.size()], 0, 4);  // no user comments
    return tags;
}

}  // namespace

// A 600-byte packet gives lacing values 255, 255, 90; one of 510 bytes gives 255, 255, 0. With
// PacketEnd::Packet the bytes may stay buffered, so the last call must end a page.
void OggPageWriter::write_packet(std::span<const unsigned char> packet, std::uint64_t granule, PacketEnd end)
{
    std::size_t offset = 0;
    // A packet is cut into lacing values of 255 and a last one below 255 (0 when it divides evenly).
    for (;;) {
        if (m_lacing.size() == max_lacing) {
            flush_page(PacketEnd::Page);
            // Only a packet with bytes already on the flushed page continues on the next; at
            // offset 0 it starts there afresh.
            m_continued = offset > 0;
        }
        std::size_t take = std::min<std::size_t>(255, packet.size() - offset);
        m_lacing.push_back(static_cast<unsigned char>(take));
        m_body.insert(m_body.end(), packet.begin() + static_cast<std::ptrdiff_t>(offset),
                      packet.begin() + static_cast<std::ptrdiff_t>(offset + take));
        offset += take;
        if (take < 255) break;
    }
    // Set only once the packet is complete, so a page flushed in mid-packet carries the position
    // of the last packet that ended on it.
    m_granule = static_cast<std::int64_t>(granule);
    if (end != PacketEnd::Packet) {
        flush_page(end);
        m_continued = false;
    }
}

void OggPageWriter::flush_page(PacketEnd end)
{
    const std::size_t header_size = 27 + m_lacing.size();
    const std::size_t start = m_out.size();
    m_out.resize(start + header_size + m_body.size());
    // Taken after the resize, which may move the string's storage.
    auto* page = reinterpret_cast<unsigned char*>(m_out.data() + start);
    std::memcpy(page, "OggS", 4);
    page[4] = 0;  // version
    // The flags add up: 0x01 continues a packet, 0x02 opens the stream, 0x04 closes it.
    page[5] = static_cast<unsigned char>((m_continued ? 0x01 : 0) | (m_first_page ? 0x02 : 0) | (end == PacketEnd::Stream ? 0x04 : 0));
    put_le(page + 6, static_cast<std::uint64_t>(m_granule), 8);
    put_le(page + 14, m_serial, 4);
    put_le(page + 18, m_sequence, 4);
    put_le(page + 22, 0, 4);  // checksum, filled in below
    page[26] = static_cast<unsigned char>(m_lacing.size());
    std::memcpy(page + 27, m_lacing.data(), m_lacing.size());
    if (!m_body.empty()) std::memcpy(page + header_size, m_body.data(), m_body.size());
    // Must come last: the checksum covers the whole page, with its own field still zero.
    put_le(page + 22, ogg_crc(0, page, header_size + m_body.size()), 4);

    ++m_sequence;
    m_first_page = false;
    // In Ogg, -1 marks a page on which no packet ends; write_packet replaces it when one does.
    m_granule = -1;
    m_lacing.clear();
    m_body.clear();
}

Result<std::string> encode_ogg_opus(std::span<const float> samples)
{
    int error = 0;
    Encoder encoder(opus_encoder_create(opus_rate, 1, OPUS_APPLICATION_VOIP, &error));
    if (error != 0 || !encoder) return opus_failure("could not start Opus encoding", "opus_encoder_create", error);
    if (int rc = opus_encoder_ctl(encoder.get(), OPUS_SET_BITRATE(bitrate)); rc < 0)
        return opus_failure("could not set the Opus bitrate", "opus_encoder_ctl(OPUS_SET_BITRATE_REQUEST)", rc);
    opus_int32 lookahead = 0;
    if (int rc = opus_encoder_ctl(encoder.get(), OPUS_GET_LOOKAHEAD(&lookahead)); rc < 0)
        return opus_failure("could not read the Opus lookahead", "opus_encoder_ctl(OPUS_GET_LOOKAHEAD_REQUEST)", rc);
    // Converts the encoder's delay to 48 kHz units: a lookahead of 104 samples would become 312.
    const auto pre_skip = static_cast<std::uint16_t>(static_cast<std::uint32_t>(lookahead) * granule_rate / opus_rate);

    const std::size_t count = samples.size();
    std::string out;
    out.reserve(count / 10 + 1024);
    OggPageWriter writer(ogg_stream_serial, out);
    auto head = opus_head(pre_skip);
    // Ogg Opus wants each header on pages of its own, with granule 0 because neither holds audio.
    writer.write_packet(head, 0, OggPageWriter::PacketEnd::Page);
    auto tags = opus_tags();
    writer.write_packet(tags, 0, OggPageWriter::PacketEnd::Page);

    const std::vector<std::int16_t> pcm = samples_to_i16(samples);
    // Rounds up: 1000 samples need (1000 + 319) / 320 = 4 frames. Empty input still gets one
    // silent frame, so the stream has a packet to close it.
    const std::size_t frames = std::max<std::size_t>(1, (count + frame_samples - 1) / frame_samples);
    const std::uint64_t per_sample = granule_rate / opus_rate;
    std::array<opus_int16, frame_samples> frame {};
    std::array<unsigned char, max_packet> packet {};
    for (std::size_t k = 0; k < frames; ++k) {
        // Cleared each time, so a short last frame is padded with silence and not with the
        // previous frame's samples.
        frame.fill(0);
        const std::size_t first = k * frame_samples;
        if (first < count) {
            std::size_t take = std::min<std::size_t>(frame_samples, count - first);
            std::memcpy(frame.data(), pcm.data() + first, take * sizeof(opus_int16));
        }
        opus_int32 size = opus_encode(encoder.get(), frame.data(), frame_samples, packet.data(), max_packet);
        if (size < 0) return opus_failure("could not encode audio", "opus_encode", size);
        const bool last = k + 1 == frames;
        // The last packet's granule counts only real samples, so players drop the padding.
        std::uint64_t granule = pre_skip + (last ? per_sample * count : per_sample * frame_samples * (k + 1));
        // A packet under 255 bytes takes one lacing value, so a page of such packets holds 255 of
        // them, or 5.1 s.
        writer.write_packet(std::span(packet.data(), static_cast<std::size_t>(size)), granule,
                            last ? OggPageWriter::PacketEnd::Stream : OggPageWriter::PacketEnd::Packet);
    }
    return out;
}

Result<EncodedAudio> encode_upload(bool opus, std::span<const float> samples)
{
    if (!opus) return EncodedAudio {AudioFormat::Wav, encode_wav(samples)};
    auto stream = encode_ogg_opus(samples);
    if (!stream) return std::move(stream).error();
    return EncodedAudio {AudioFormat::OggOpus, std::move(*stream)};
}

Result<EncodedAudio> encode_for_provider(std::string_view preset_id, std::span<const float> samples)
{
    // An id that matches no preset keeps false and gets WAV.
    bool opus = false;
    for (const auto& preset : ai::builtin_presets())
        if (preset.id == preset_id && preset.opus) opus = true;
    return encode_upload(opus, samples);
}

}  // namespace qv::audio
