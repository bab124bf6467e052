// A capture backend for tests: devices and their configurations as the test sets them, blocks delivered
// by hand (or scripted to arrive as the stream starts), failures at every step, and gates that hold
// opening or stopping a stream (a slow or stalled device) until the test lets go.
// The test keeps a FakeCaptureWorld; the backend made from it moves into the audio thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "audio/mod.h"
#include "support/eventually.h"
#include "support/gate.h"

namespace qv::test {

struct FakeDevice {
    std::string handle;
    std::optional<std::string> uid;
    std::optional<std::string> name;
    bool has_input {true};
    audio::DeviceConfig config {1, 16000, audio::SampleFormat::F32};
    std::optional<std::string> config_error;  // the library's text when the configuration cannot be read
};

// Made with std::make_shared: the backends it hands out keep it alive.
class FakeCaptureWorld : public std::enable_shared_from_this<FakeCaptureWorld> {
public:
    // Set up by the test (before or between requests).
    void set_devices(std::vector<FakeDevice> devices);
    void set_default(std::optional<std::string> handle);
    void fail_device_list(bool fail);
    void fail_build(std::optional<std::string> text);
    void fail_play(std::optional<std::string> text);
    void fail_pause(std::optional<std::string> text);
    // Blocks delivered, in order, while the stream starts playing.
    void script(std::vector<std::vector<std::byte>> blocks);

    Gate open_gate;  // held: building a stream waits
    Gate stop_gate;  // held: pausing a stream waits

    // Delivers a block to the running stream as the system's audio thread would; false if none runs.
    bool deliver(const std::vector<std::byte>& block);
    // Reports a stream error to the running stream; false if none runs.
    bool report_error(const std::string& text);

    // What happened.
    std::optional<std::string> last_opened();
    int live_streams();
    int builds();
    int plays();
    int pauses();

    std::unique_ptr<audio::CaptureBackend> backend();

private:
    friend class FakeBackend;
    friend class FakeStream;

    std::mutex m_mutex;
    std::vector<FakeDevice> m_devices;
    std::optional<std::string> m_default;
    bool m_list_fails {false};
    std::optional<std::string> m_build_error, m_play_error, m_pause_error;
    std::vector<std::vector<std::byte>> m_script;
    std::optional<std::string> m_last_opened;
    int m_live {0}, m_builds {0}, m_plays {0}, m_pauses {0};
    // The running stream's callbacks (the latest built stream that is alive).
    std::shared_ptr<audio::DataCallback> m_on_data;
    std::shared_ptr<audio::ErrorCallback> m_on_error;
};

// Interleaved samples as the bytes a device delivers.
template <class T>
std::vector<std::byte> block_of(const std::vector<T>& samples)
{
    std::vector<std::byte> out(samples.size() * sizeof(T));
    if (!samples.empty()) std::memcpy(out.data(), samples.data(), out.size());
    return out;
}

// A mono F32 device at `rate` Hz.
FakeDevice fake_mic(std::string uid, std::uint32_t rate = 16000, std::uint16_t channels = 1,
                    audio::SampleFormat format = audio::SampleFormat::F32);

// Waits, once everything else of a rig is gone, until the audio thread over `world` has ended (its
// backend holds the world): a thread still running as the test program exits would touch what exit
// has freed. Declare it before what keeps the thread alive, so that it is destroyed after.
struct AudioThreadEnd {
    std::weak_ptr<FakeCaptureWorld> world;
    ~AudioThreadEnd()
    {
        if (!eventually([&] { return world.expired(); }, std::chrono::seconds(30)))
            ADD_FAILURE() << "the audio thread did not end within 30 s";
    }
};

}  // namespace qv::test
