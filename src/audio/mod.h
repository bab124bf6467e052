// The audio thread "quorvane-audio", sole owner of the microphone: it lists input devices, captures from
// the chosen or default one, and hands recordings back as mono samples at 16 kHz. Everyone else talks to
// it through AudioCommand messages and waits at most 10 s per answer (start_capture, stop_capture,
// cancel_capture, list_devices). Also brings in the codecs: WAV, waveform text and upload encoding.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "audio/capture.h"
#include "audio/channel.h"
#include "audio/opus.h"
#include "audio/resample.h"
#include "audio/wav.h"
#include "result.h"

namespace qv::audio {

// How long a requester waits for the audio thread's answer.
inline constexpr std::chrono::milliseconds reply_limit {10'000};

inline constexpr std::string_view log_target = "quorvane_lib::audio";

// The capture level and state, read by anyone without a lock (relaxed atomics).
struct InputLevel {
    // Peak absolute sample of the latest captured mono block.
    std::atomic<float> level {0.0f};
    // A capture is running: set by a successful start, cleared by stop and cancel.
    std::atomic<bool> capturing {false};

    float current_level() const { return level.load(std::memory_order_relaxed); }
    bool is_capturing() const { return capturing.load(std::memory_order_relaxed); }
};
static_assert(std::atomic<float>::is_always_lock_free, "the capture callback must never block on the level");

// One input device as the page lists it.
struct AudioDevice {
    std::string id;  // "<host>:<uid>", e.g. "pulse:alsa_input.usb-mic"
    std::string name;
    bool is_default {false};
};
// {"id", "name", "isDefault"}
void to_json(nlohmann::ordered_json& json, const AudioDevice& device);

// A finished recording: mono samples at 16 kHz.
struct CapturedAudio {
    std::vector<float> samples;
    std::uint64_t duration_ms {0};  // samples * 1000 / 16000, rounded down
};
std::uint64_t duration_ms_of(std::size_t sample_count);

// A request to the audio thread, each with its own one-answer reply slot.
struct AudioCommand {
    struct ListDevices {
        ReplySender<std::vector<AudioDevice>> reply;
    };
    struct Start {
        std::optional<std::string> device;
        ReplySender<Result<void>> reply;
    };
    struct Stop {
        ReplySender<Result<CapturedAudio>> reply;
    };
    struct Cancel {
        ReplySender<std::monostate> reply;
    };
    std::variant<ListDevices, Start, Stop, Cancel> request;
};

// The sending end of the audio thread's command channel (AppState.audio_commands).
class AudioSender {
public:
    AudioSender(QueueSender<AudioCommand> queue, std::chrono::milliseconds limit)
        : m_queue(std::move(queue)), m_limit(limit)
    {
    }

    // Queues a command; false when the audio thread has gone (the command is dropped).
    bool send(AudioCommand command) { return !m_queue.send(std::move(command)).has_value(); }
    std::chrono::milliseconds limit() const { return m_limit; }

private:
    QueueSender<AudioCommand> m_queue;
    std::chrono::milliseconds m_limit;
};

// The audio thread's end of the channel.
using AudioReceiver = QueueReceiver<AudioCommand>;

// A new command channel whose requesters wait at most `limit` for each answer.
std::pair<AudioSender, AudioReceiver> audio_channel(std::chrono::milliseconds limit = reply_limit);

// The requests. Errors: Audio "the audio thread stopped" (nothing could be sent), "the audio thread did
// not respond" (no answer in time), or the audio thread's own error.
Result<std::vector<AudioDevice>> list_devices(AudioSender& sender);
Result<void> start_capture(AudioSender& sender, std::optional<std::string> device);
Result<CapturedAudio> stop_capture(AudioSender& sender);
Result<void> cancel_capture(AudioSender& sender);
// Queues a Cancel without waiting for its answer: for a caller that must not block again after the
// audio thread failed to answer, yet must make sure a late start does not leave the microphone open.
bool post_cancel(AudioSender& sender);

// The same requests through AppState.audio_commands; no sender counts as a stopped thread.
Result<std::vector<AudioDevice>> list_devices(const std::shared_ptr<AudioSender>& sender);
Result<void> start_capture(const std::shared_ptr<AudioSender>& sender, std::optional<std::string> device);
Result<CapturedAudio> stop_capture(const std::shared_ptr<AudioSender>& sender);
Result<void> cancel_capture(const std::shared_ptr<AudioSender>& sender);

// "<host>:<uid>"
std::string device_id(std::string_view host, std::string_view uid);
// The device an id names: no id, no ':', another host, a stale uid or an unreadable list all mean the
// default input (nothing when there is none). The host is compared ignoring ASCII case.
std::optional<DeviceInfo> resolve_device(CaptureBackend& backend, const std::optional<std::string>& id);

// The audio thread's body: serves commands until every sender has gone, then releases any capture.
void audio_thread(AudioReceiver commands, std::shared_ptr<InputLevel> level, std::unique_ptr<CaptureBackend> backend);

// What the setup sequence keeps of the audio thread.
struct AudioService {
    std::shared_ptr<AudioSender> commands;
    std::shared_ptr<InputLevel> input_level;
};

// Starts the "quorvane-audio" thread over `backend`. Error: Audio "could not start the audio thread".
Result<AudioService> start_audio_thread(std::unique_ptr<CaptureBackend> backend,
                                        std::chrono::milliseconds limit = reply_limit);

}  // namespace qv::audio
