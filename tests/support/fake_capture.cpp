/*
 * Simulates audio capture through one shared world: the test changes its devices, failures and
 * script, and the backend and its streams read them under the world's mutex. Building a stream
 * registers its callbacks with the world, which is how deliver and report_error reach it from the
 * test's thread. Gates are passed and callbacks called without the mutex, so a held gate or a
 * callback that asks the world something does not block the rest.
 */
#include "support/fake_capture.h"

namespace qv::test {

class FakeStream : public audio::CaptureStream {
public:
    FakeStream(std::shared_ptr<FakeCaptureWorld> world, std::shared_ptr<audio::DataCallback> on_data,
               std::shared_ptr<audio::ErrorCallback> on_error)
        : m_world(std::move(world)), m_on_data(std::move(on_data)), m_on_error(std::move(on_error))
    {
        std::lock_guard lock(m_world->m_mutex);
        ++m_world->m_live;
        m_world->m_on_data = m_on_data;
        m_world->m_on_error = m_on_error;
    }

    ~FakeStream() override
    {
        std::lock_guard lock(m_world->m_mutex);
        --m_world->m_live;
        // An older stream may be destroyed after a newer one has registered. If A is built, then
        // B, and A goes, the pointers differ and B's callbacks stay; clearing them regardless
        // would cut B off.
        if (m_world->m_on_data == m_on_data) {
            m_world->m_on_data.reset();
            m_world->m_on_error.reset();
        }
    }

    // Counts the attempt even when it fails. The script is copied, so each successful start
    // delivers all of it again, on the calling thread and before play returns.
    Result<void> play() override
    {
        std::vector<std::vector<std::byte>> script;
        {
            std::lock_guard lock(m_world->m_mutex);
            ++m_world->m_plays;
            if (m_world->m_play_error) return AppError::audio(*m_world->m_play_error);
            script = m_world->m_script;
        }
        for (const auto& block : script) (*m_on_data)(block);
        return ok();
    }

    Result<void> pause() override
    {
        // Passed before the lock is taken: a stop held here must leave the mutex free, or the test
        // could not deliver blocks or read the counters meanwhile.
        m_world->stop_gate.pass();
        std::lock_guard lock(m_world->m_mutex);
        ++m_world->m_pauses;
        if (m_world->m_pause_error) return AppError::audio(*m_world->m_pause_error);
        return ok();
    }

private:
    std::shared_ptr<FakeCaptureWorld> m_world;
    std::shared_ptr<audio::DataCallback> m_on_data;
    std::shared_ptr<audio::ErrorCallback> m_on_error;
};

class FakeBackend : public audio::CaptureBackend {
public:
    explicit FakeBackend(std::shared_ptr<FakeCaptureWorld> world) : m_world(std::move(world)) {}

    std::string_view host() const override { return "pulse"; }

    std::optional<audio::DeviceInfo> default_input() override
    {
        std::lock_guard lock(m_world->m_mutex);
        if (!m_world->m_default) return std::nullopt;
        // The default is only a handle, so one that names no listed device gives no default input,
        // the same as none being set.
        for (const auto& d : m_world->m_devices)
            if (d.handle == *m_world->m_default) return info(d);
        return std::nullopt;
    }

    Result<std::vector<audio::DeviceInfo>> devices() override
    {
        std::lock_guard lock(m_world->m_mutex);
        if (m_world->m_list_fails) return AppError::audio("the device list cannot be read");
        std::vector<audio::DeviceInfo> out;
        for (const auto& d : m_world->m_devices) out.push_back(info(d));
        return out;
    }

    // Looks the device up again by handle, so a device listed earlier and since dropped through
    // set_devices is reported as gone.
    Result<audio::DeviceConfig> default_config(const audio::DeviceInfo& device) override
    {
        std::lock_guard lock(m_world->m_mutex);
        for (const auto& d : m_world->m_devices) {
            if (d.handle != device.handle) continue;
            if (d.config_error) return AppError::audio(*d.config_error);
            return d.config;
        }
        return AppError::audio("the device has gone");
    }

    Result<std::unique_ptr<audio::CaptureStream>> build_stream(const audio::DeviceInfo& device,
                                                               const audio::StreamConfig& config, audio::SampleFormat,
                                                               audio::DataCallback on_data,
                                                               audio::ErrorCallback on_error) override
    {
        m_world->open_gate.pass();
        {
            std::lock_guard lock(m_world->m_mutex);
            // Counted once the gate lets go and before any failure, so builds() includes failed
            // attempts, whereas last_opened() changes only when these checks pass.
            ++m_world->m_builds;
            if (m_world->m_build_error) return AppError::audio(*m_world->m_build_error);
            if (config.channels == 0 || config.sample_rate == 0) return AppError::audio("invalid stream configuration");
            m_world->m_last_opened = device.handle;
        }
        // The lock above must have ended by here, since the FakeStream constructor takes the same
        // mutex.
        return std::unique_ptr<audio::CaptureStream>(std::make_unique<FakeStream>(
            m_world, std::make_shared<audio::DataCallback>(std::move(on_data)),
            std::make_shared<audio::ErrorCallback>(std::move(on_error))));
    }

private:
    static audio::DeviceInfo info(const FakeDevice& d) { return {d.handle, d.uid, d.name, d.has_input}; }

    std::shared_ptr<FakeCaptureWorld> m_world;
};

void FakeCaptureWorld::set_devices(std::vector<FakeDevice> devices)
{
    std::lock_guard lock(m_mutex);
    m_devices = std::move(devices);
}

void FakeCaptureWorld::set_default(std::optional<std::string> handle)
{
    std::lock_guard lock(m_mutex);
    m_default = std::move(handle);
}

void FakeCaptureWorld::fail_device_list(bool fail)
{
    std::lock_guard lock(m_mutex);
    m_list_fails = fail;
}

// Every later build fails with this text until nullopt is set. An empty text still counts as a
// failure, because only the presence of a value is tested; fail_play and fail_pause work alike.
void FakeCaptureWorld::fail_build(std::optional<std::string> text)
{
    std::lock_guard lock(m_mutex);
    m_build_error = std::move(text);
}

void FakeCaptureWorld::fail_play(std::optional<std::string> text)
{
    std::lock_guard lock(m_mutex);
    m_play_error = std::move(text);
}

void FakeCaptureWorld::fail_pause(std::optional<std::string> text)
{
    std::lock_guard lock(m_mutex);
    m_pause_error = std::move(text);
}

void FakeCaptureWorld::script(std::vector<std::vector<std::byte>> blocks)
{
    std::lock_guard lock(m_mutex);
    m_script = std::move(blocks);
}

bool FakeCaptureWorld::deliver(const std::vector<std::byte>& block)
{
    // Holding a share of the callback keeps it alive through the call, even if the stream is
    // destroyed on another thread in the meantime.
    std::shared_ptr<audio::DataCallback> on_data;
    {
        std::lock_guard lock(m_mutex);
        on_data = m_on_data;
    }
    if (!on_data) return false;
    (*on_data)(block);
    return true;
}

bool FakeCaptureWorld::report_error(const std::string& text)
{
    std::shared_ptr<audio::ErrorCallback> on_error;
    {
        std::lock_guard lock(m_mutex);
        on_error = m_on_error;
    }
    if (!on_error) return false;
    (*on_error)(text);
    return true;
}

std::optional<std::string> FakeCaptureWorld::last_opened()
{
    std::lock_guard lock(m_mutex);
    return m_last_opened;
}

int FakeCaptureWorld::live_streams()
{
    std::lock_guard lock(m_mutex);
    return m_live;
}

int FakeCaptureWorld::builds()
{
    std::lock_guard lock(m_mutex);
    return m_builds;
}

int FakeCaptureWorld::plays()
{
    std::lock_guard lock(m_mutex);
    return m_plays;
}

int FakeCaptureWorld::pauses()
{
    std::lock_guard lock(m_mutex);
    return m_pauses;
}

std::unique_ptr<audio::CaptureBackend> FakeCaptureWorld::backend()
{
    // Each backend shares ownership of the world, which must itself be owned by a shared_ptr:
    // shared_from_this throws otherwise.
    return std::make_unique<FakeBackend>(shared_from_this());
}

FakeDevice fake_mic(std::string uid, std::uint32_t rate, std::uint16_t channels, audio::SampleFormat format)
{
    FakeDevice d;
    d.handle = uid;
    d.name = "Microphone " + uid;
    // Moved last, because the handle and the name are built from uid first. fake_mic("a") gives
    // handle and uid "a" and the name "Microphone a".
    d.uid = std::move(uid);
    d.config = {channels, rate, format};
    return d;
}

}  // namespace qv::test
