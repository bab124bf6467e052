// Upload encoding: a recording (mono, 16 kHz) packed as the file its provider takes, Ogg Opus for
// presets that ask for it (24 kbit/s VOIP, 20 ms frames, RFC 7845 headers) and WAV for the others.
// Plain functions for any thread; every call has its own encoder.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"

namespace qv::audio {

enum class AudioFormat : std::uint8_t { Wav = 0, OggOpus = 1 };

// Upload-ready audio: the whole file and what it is. A WAV may be left unbuilt: `wav_samples` are then
// the samples whose file encode_wav would make, `bytes` is empty, and a request makes the bytes as it
// sends them (the samples must outlive it).
struct EncodedAudio {
    AudioFormat format {AudioFormat::Wav};
    std::string bytes;
    std::optional<std::span<const float>> wav_samples {};
};

// The serial number every page of every upload carries.
inline constexpr std::uint32_t ogg_stream_serial = 0x51564F50;  // "QVOP"
inline constexpr std::string_view opus_vendor = "Quorvane";

// RFC 3533 pages in memory: packets are appended to the current page, which is closed when its
// segment table is full (the packet carrying on with the continued flag), or on request.
class OggPageWriter {
public:
    enum class PacketEnd { Packet, Page, Stream };

    OggPageWriter(std::uint32_t serial, std::string& out) : m_serial(serial), m_out(out) {}

    void write_packet(std::span<const unsigned char> packet, std::uint64_t granule, PacketEnd end);

private:
    // Closes the current page; `end` Stream marks it the last one.
    void flush_page(PacketEnd end);

    std::uint32_t m_serial;
    std::string& m_out;
    std::uint32_t m_sequence {0};
    bool m_first_page {true};
    bool m_continued {false};         // the current page starts inside a packet
    std::int64_t m_granule {-1};      // of the last packet completed on the current page
    std::vector<unsigned char> m_lacing;
    std::vector<unsigned char> m_body;
};

// Samples (mono, 16 kHz, taken as such) to an Ogg Opus stream. Errors: Audio "{step}: {codec error}".
Result<std::string> encode_ogg_opus(std::span<const float> samples);

// Ogg Opus when `opus` is set, else the WAV file of the same samples.
Result<EncodedAudio> encode_upload(bool opus, std::span<const float> samples);

// The upload for a provider made from preset `preset_id`: Ogg Opus when that preset asks for it, WAV
// for every other preset, an unknown or empty id included.
Result<EncodedAudio> encode_for_provider(std::string_view preset_id, std::span<const float> samples);

}  // namespace qv::audio
