// The capture stream: the backend interface the audio thread drives (PulseAudio in platform/linux,
// a scripted fake in tests), the conversion of every delivered block to mono float samples, the live
// input level and the capture buffer that a recording accumulates in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"

namespace qv::audio {

// The shared capture level (audio/mod.h).
struct InputLevel;

// Sample formats in the order a device may report them.
enum class SampleFormat : std::uint8_t { I8, I16, I24, I32, I64, U8, U16, U24, U32, U64, F32, F64 };

std::string_view sample_format_name(SampleFormat format);
std::size_t sample_format_bytes(SampleFormat format);
// I8, I16, I32, U8, U16, U32, F32 and F64.
bool sample_format_accepted(SampleFormat format);

// What the backend says about one device. `handle` is the backend's own reference to it.
struct DeviceInfo {
    std::string handle;
    std::optional<std::string> uid;   // nothing when it cannot be read
    std::optional<std::string> name;  // nothing when it cannot be read
    bool has_input {true};
};

// A device's default input configuration.
struct DeviceConfig {
    std::uint16_t channels {0};
    std::uint32_t sample_rate {0};
    SampleFormat format {SampleFormat::F32};
};

// What the stream is opened with; the buffer size is the device's default.
struct StreamConfig {
    std::uint16_t channels {0};
    std::uint32_t sample_rate {0};
};

// Interleaved samples in the stream's format, as the backend delivers them.
using DataCallback = std::function<void(std::span<const std::byte> block)>;
using ErrorCallback = std::function<void(const std::string& text)>;

// A built input stream. Destroying it stops the device's input and releases both callbacks.
// Errors carry the backend's own text as an Audio payload.
class CaptureStream {
public:
    virtual ~CaptureStream() = default;
    virtual Result<void> play() = 0;
    virtual Result<void> pause() = 0;
};

// The audio input library as the audio thread uses it; every call comes from the audio thread.
// Errors carry the backend's own text as an Audio payload.
class CaptureBackend {
public:
    virtual ~CaptureBackend() = default;
    // The host part of device ids ("pulse").
    virtual std::string_view host() const = 0;
    // The system's default input device; nothing when there is none.
    virtual std::optional<DeviceInfo> default_input() = 0;
    // Every device, input or not, in the system's order.
    virtual Result<std::vector<DeviceInfo>> devices() = 0;
    virtual Result<DeviceConfig> default_config(const DeviceInfo& device) = 0;
    // Builds a stream that is not yet running. Refuses a channel count or sample rate of 0.
    virtual Result<std::unique_ptr<CaptureStream>> build_stream(const DeviceInfo& device, const StreamConfig& config,
                                                                SampleFormat format, DataCallback on_data,
                                                                ErrorCallback on_error) = 0;
};

// Mono samples at the device's rate, shared by the stream's callback (appending) and the audio thread
// (taking them at stop). A holder that fails while holding the lock leaves it poisoned.
class CaptureBuffer {
public:
    explicit CaptureBuffer(std::size_t reserve);

    // Appends unless poisoned; false when the samples were not stored.
    bool append(std::span<const float> samples);
    // The samples, leaving the buffer empty; nothing when poisoned.
    std::optional<std::vector<float>> take();
    bool poisoned();
    void poison();

private:
    std::mutex m_mutex;
    std::vector<float> m_samples;
    bool m_poisoned {false};
};

// Each sample of an interleaved block in `format` as a 32-bit float; trailing bytes short of a sample
// are dropped.
std::vector<float> convert_block(SampleFormat format, std::span<const std::byte> block);
// Averages each whole frame; fewer than 2 channels copies the input.
std::vector<float> downmix_to_mono(std::span<const float> samples, std::uint16_t channels);
// The largest absolute value, NaN passed over, 0.0 for none.
float block_peak(std::span<const float> samples);

// What the data callback does with one block: convert, downmix, publish the peak, append.
void process_block(SampleFormat format, std::uint16_t channels, std::span<const std::byte> block, CaptureBuffer& buffer,
                   InputLevel& level);

// Builds the capture stream for the audio thread.
Result<std::unique_ptr<CaptureStream>> open_capture_stream(CaptureBackend& backend, const DeviceInfo& device,
                                                           const StreamConfig& config, SampleFormat format,
                                                           std::shared_ptr<CaptureBuffer> buffer,
                                                           std::shared_ptr<InputLevel> level);

}  // namespace qv::audio
