/*
 * Lists the sound server's sources and records from one of them. PulseBackend keeps one
 * PulseConnection and replaces it when it is no longer ready, while each PulseStream holds a share
 * of the connection it was built on. Requests follow one pattern: take the main loop's lock, start
 * an operation, and wait until a callback on the event thread stores the result and signals. A
 * stream is connected first and stays silent until play(); pause() stops it and hands over what is
 * still buffered.
 */
#include "platform/linux/pulse_capture.h"

#include <pulse/pulseaudio.h>

#include "log.h"

namespace qv::platform {

namespace {

using audio::DeviceConfig;
using audio::DeviceInfo;
using audio::SampleFormat;

// Blocks this short keep the level meter following speech and leave little unread at a stop.
constexpr pa_usec_t fragment_usec = 10'000;

// Holds off the event thread for the length of a scope. It must not be created inside a libpulse
// callback, which runs on the event thread with the lock already held.
class MainloopLock {
public:
    explicit MainloopLock(pa_threaded_mainloop* loop) : m_loop(loop) { pa_threaded_mainloop_lock(m_loop); }
    ~MainloopLock() { pa_threaded_mainloop_unlock(m_loop); }
    MainloopLock(const MainloopLock&) = delete;
    MainloopLock& operator=(const MainloopLock&) = delete;

private:
    pa_threaded_mainloop* m_loop;
};

AppError backend_error(std::string text)
{
    return AppError::audio(std::move(text));
}

// One connection to the sound server with its own event thread. Every call below is made with the
// main loop's lock held, as libpulse requires from other threads.
class PulseConnection {
public:
    static Result<std::shared_ptr<PulseConnection>> open()
    {
        // Owned from the start, so each early return below lets the destructor free whatever has
        // been created by then.
        auto conn = std::shared_ptr<PulseConnection>(new PulseConnection());
        conn->m_loop = pa_threaded_mainloop_new();
        if (!conn->m_loop) return backend_error("could not create the PulseAudio main loop");
        conn->m_context = pa_context_new(pa_threaded_mainloop_get_api(conn->m_loop), "Quorvane");
        if (!conn->m_context) return backend_error("could not create the PulseAudio context");
        // Set before connecting so that no state change is missed. The callback only wakes the
        // waiter, which reads the state itself.
        pa_context_set_state_callback(conn->m_context, &PulseConnection::on_state, conn->m_loop);
        // With PA_CONTEXT_NOAUTOSPAWN a missing server is an error instead of a reason to launch
        // one.
        if (pa_context_connect(conn->m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            return backend_error(pa_strerror(pa_context_errno(conn->m_context)));
        if (pa_threaded_mainloop_start(conn->m_loop) < 0) return backend_error("could not start the PulseAudio main loop");
        conn->m_started = true;
        pa_threaded_mainloop_set_name(conn->m_loop, "quorvane-pulse");

        MainloopLock lock(conn->m_loop);
        // pa_threaded_mainloop_wait gives up the lock while it sleeps and holds it again on
        // return. A wake-up does not say what happened, so the state is read anew each time:
        // connecting states wait on, READY leaves, FAILED or TERMINATED is an error.
        for (;;) {
            pa_context_state_t state = pa_context_get_state(conn->m_context);
            if (state == PA_CONTEXT_READY) break;
            if (!PA_CONTEXT_IS_GOOD(state)) return backend_error(pa_strerror(pa_context_errno(conn->m_context)));
            pa_threaded_mainloop_wait(conn->m_loop);
        }
        return conn;
    }

    // The order matters. The context is released under the lock, with its callback removed first
    // so that the disconnect signals nobody. The lock must be free before the stop, which waits
    // for the event thread to end, and the loop is freed last because the context uses its API.
    ~PulseConnection()
    {
        if (m_context) {
            {
                MainloopLock lock(m_loop);
                pa_context_set_state_callback(m_context, nullptr, nullptr);
                pa_context_disconnect(m_context);
                pa_context_unref(m_context);
            }
        }
        if (m_loop) {
            // After a failed open() the thread may never have started, and then there is nothing
            // to stop.
            if (m_started) pa_threaded_mainloop_stop(m_loop);
            pa_threaded_mainloop_free(m_loop);
        }
    }

    PulseConnection(const PulseConnection&) = delete;
    PulseConnection& operator=(const PulseConnection&) = delete;

    pa_threaded_mainloop* loop() const { return m_loop; }
    pa_context* context() const { return m_context; }

    // Takes the lock itself, so call it without holding one.
    bool ready()
    {
        MainloopLock lock(m_loop);
        return pa_context_get_state(m_context) == PA_CONTEXT_READY;
    }

    // The server's text for the last failure; call with the lock held.
    std::string error_text() const { return pa_strerror(pa_context_errno(m_context)); }

    // Waits (lock held) until `op` has finished; false when it could not even be started.
    bool wait(pa_operation* op)
    {
        // True means only that the operation has ended, whether done or cancelled. Success is told
        // by the struct its callback filled, which the caller has to check.
        if (!op) return false;
        while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(m_loop);
        pa_operation_unref(op);
        return true;
    }

    // Called from callbacks, where the lock is held. The 0 means that the event thread does not
    // wait for the woken thread to take note.
    void signal() { pa_threaded_mainloop_signal(m_loop, 0); }

private:
    PulseConnection() = default;

    static void on_state(pa_context*, void* loop)
    {
        pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
    }

    pa_threaded_mainloop* m_loop {nullptr};
    pa_context* m_context {nullptr};
    bool m_started {false};
};

// Chooses the sample type in which a source is read, from the format the server reports for it.
// Byte order is dropped here because pulse_format asks for the machine's own and the server
// converts.
Result<SampleFormat> format_of(pa_sample_format_t format)
{
    switch (format) {
    case PA_SAMPLE_U8: return SampleFormat::U8;
    // A-law and u-law pack a wider range into 8 bits, so they are read expanded to 16.
    case PA_SAMPLE_ALAW:
    case PA_SAMPLE_ULAW:
    case PA_SAMPLE_S16LE:
    case PA_SAMPLE_S16BE: return SampleFormat::I16;
    case PA_SAMPLE_FLOAT32LE:
    case PA_SAMPLE_FLOAT32BE: return SampleFormat::F32;
    // 24-bit sources are read widened to 32 bits: the server converts for free.
    case PA_SAMPLE_S32LE:
    case PA_SAMPLE_S32BE:
    case PA_SAMPLE_S24LE:
    case PA_SAMPLE_S24BE:
    case PA_SAMPLE_S24_32LE:
    case PA_SAMPLE_S24_32BE: return SampleFormat::I32;
    default: return backend_error(pa_strerror(PA_ERR_NOTSUPPORTED));
    }
}

// The way back, for the stream request. A PA_SAMPLE_S24LE source, for example, becomes I32 in
// format_of and is then requested as PA_SAMPLE_S32NE. A sample type without a counterpart here
// gives nullopt.
std::optional<pa_sample_format_t> pulse_format(SampleFormat format)
{
    switch (format) {
    case SampleFormat::U8: return PA_SAMPLE_U8;
    case SampleFormat::I16: return PA_SAMPLE_S16NE;
    case SampleFormat::I32: return PA_SAMPLE_S32NE;
    case SampleFormat::F32: return PA_SAMPLE_FLOAT32NE;
    default: return std::nullopt;
    }
}

struct Source {
    DeviceInfo info;
    pa_sample_spec sample_spec {};
};

// Copies everything it needs, since libpulse's struct and its strings are valid only during the
// callback.
Source source_of(const pa_source_info& i)
{
    Source s;
    // The source name serves as both handle and uid; the handle is what later calls send back to
    // the server to find the source.
    s.info.handle = i.name ? i.name : "";
    if (i.name) s.info.uid = i.name;
    if (i.description) s.info.name = i.description;
    // Monitors of outputs are sources too, but not microphones.
    s.info.has_input = i.monitor_of_sink == PA_INVALID_INDEX;
    s.sample_spec = i.sample_spec;
    return s;
}

// Lives on the stack of the thread that waits, so that thread must not return before the operation
// has ended; PulseConnection::wait sees to that.
struct SourceQuery {
    PulseConnection* conn;
    std::vector<Source> found;
    bool done {false};
    bool failed {false};
};

// Called once per source with eol 0, then once more without a source: eol is positive at the end
// of the list and negative on failure. Two sources thus give eol 0, 0, 1, and only the last call
// wakes the waiter.
void on_source(pa_context*, const pa_source_info* info, int eol, void* data)
{
    auto* query = static_cast<SourceQuery*>(data);
    if (eol != 0) {
        query->done = true;
        query->failed = eol < 0;
        query->conn->signal();
        return;
    }
    if (info) query->found.push_back(source_of(*info));
}

// One recording stream. Its callbacks receive `this` as a raw pointer, so the object must stay at
// its address from connect() until it is destroyed.
class PulseStream : public audio::CaptureStream {
public:
    PulseStream(std::shared_ptr<PulseConnection> conn, audio::DataCallback on_data, audio::ErrorCallback on_error)
        : m_conn(std::move(conn)), m_on_data(std::move(on_data)), m_on_error(std::move(on_error))
    {
    }

    // The callbacks are removed under the lock before anything else, so none can reach an object
    // that is going away. The lock is released at the end of this body, before m_conn drops its
    // share of the connection.
    ~PulseStream() override
    {
        if (!m_stream) return;
        MainloopLock lock(m_conn->loop());
        pa_stream_set_read_callback(m_stream, nullptr, nullptr);
        pa_stream_set_state_callback(m_stream, nullptr, nullptr);
        pa_stream_set_overflow_callback(m_stream, nullptr, nullptr);
        pa_stream_disconnect(m_stream);
        pa_stream_unref(m_stream);
    }

    // Creates the stream and blocks until the server has accepted or refused it. After a failure
    // m_stream may stay set, and the destructor cleans it up. Call it once per object.
    Result<void> connect(const std::string& source, const pa_sample_spec& sample_spec)
    {
        MainloopLock lock(m_conn->loop());
        m_stream = pa_stream_new(m_conn->context(), "Quorvane microphone", &sample_spec, nullptr);
        if (!m_stream) return backend_error(m_conn->error_text());
        pa_stream_set_state_callback(m_stream, &PulseStream::on_state, this);
        pa_stream_set_read_callback(m_stream, &PulseStream::on_read, this);
        pa_stream_set_overflow_callback(m_stream, &PulseStream::on_overflow, this);

        pa_buffer_attr attr;
        // The value -1 leaves a field to the server; tlength, prebuf and minreq matter for
        // playback only.
        attr.maxlength = static_cast<std::uint32_t>(-1);
        attr.tlength = static_cast<std::uint32_t>(-1);
        attr.prebuf = static_cast<std::uint32_t>(-1);
        attr.minreq = static_cast<std::uint32_t>(-1);
        // Bytes in 10 ms of sound: 48000 Hz, two channels and 16-bit samples make 192000 bytes a
        // second, so a fragment is 1920 bytes.
        attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(fragment_usec, &sample_spec));
        // PA_STREAM_ADJUST_LATENCY lets the server set the device's latency to suit fragsize;
        // without it, blocks could come in larger steps. Starting corked keeps audio back until
        // play().
        auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_START_CORKED);
        if (pa_stream_connect_record(m_stream, source.c_str(), &attr, flags) < 0) return backend_error(m_conn->error_text());
        for (;;) {
            pa_stream_state_t state = pa_stream_get_state(m_stream);
            if (state == PA_STREAM_READY) return ok();
            if (!PA_STREAM_IS_GOOD(state)) return backend_error(m_conn->error_text());
            pa_threaded_mainloop_wait(m_conn->loop());
        }
    }

    Result<void> play() override { return set_flow(Flow::Running); }

    Result<void> pause() override
    {
        // The result is kept until after the drain, so buffered audio is handed over even when
        // corking failed.
        auto corked = set_flow(Flow::Corked);
        // What the server already sent is part of the recording: hand it over before the stream goes.
        MainloopLock lock(m_conn->loop());
        // Here m_on_data runs on the calling thread instead of the event thread; the lock keeps
        // the two from overlapping.
        read_available();
        return corked;
    }

private:
    // A corked stream keeps its place with the server but sends nothing.
    enum class Flow { Running, Corked };

    // `success` starts at 0, so an operation that ends without its callback counts as a failure.
    struct CorkResult {
        PulseConnection* conn;
        int success {0};
    };

    Result<void> set_flow(Flow flow)
    {
        MainloopLock lock(m_conn->loop());
        CorkResult result {m_conn.get()};
        auto* op = pa_stream_cork(
            m_stream, flow == Flow::Corked ? 1 : 0,
            [](pa_stream*, int success, void* data) {
                auto* r = static_cast<CorkResult*>(data);
                r->success = success;
                r->conn->signal();
            },
            &result);
        if (!m_conn->wait(op) || !result.success) return backend_error(m_conn->error_text());
        return ok();
    }

    // Lock held.
    void read_available()
    {
        // Goes on until the buffer is empty, since one read event may cover several fragments. On
        // an error pa_stream_readable_size returns the largest size_t, which passes this test, and
        // the failing peek then ends the loop.
        while (pa_stream_readable_size(m_stream) > 0) {
            const void* data = nullptr;
            std::size_t size = 0;
            // Size 0 means that nothing is buffered, and then pa_stream_drop must not be called. A
            // hole has a size but no data, and it has to be dropped like a real fragment or the
            // loop would meet it again.
            if (pa_stream_peek(m_stream, &data, &size) < 0 || size == 0) break;
            if (data) m_on_data(std::span(static_cast<const std::byte*>(data), size));  // else a hole: nothing recorded
            // The fragment's memory is valid only until this call, so m_on_data must copy what it
            // wants to keep.
            pa_stream_drop(m_stream);
        }
    }

    static void on_read(pa_stream*, std::size_t, void* self) { static_cast<PulseStream*>(self)->read_available(); }

    static void on_state(pa_stream* stream, void* self)
    {
        auto* me = static_cast<PulseStream*>(self);
        // Only a failure is reported; an ordinary end of the stream is not. A failure during
        // connect() reaches m_on_error as well as connect()'s own result.
        if (pa_stream_get_state(stream) == PA_STREAM_FAILED) me->m_on_error(me->m_conn->error_text());
        me->m_conn->signal();
    }

    // Only reports the loss; the stream is not stopped here.
    static void on_overflow(pa_stream*, void* self)
    {
        static_cast<PulseStream*>(self)->m_on_error("the recording buffer overflowed; some audio was lost");
    }

    std::shared_ptr<PulseConnection> m_conn;
    audio::DataCallback m_on_data;
    audio::ErrorCallback m_on_error;
    pa_stream* m_stream {nullptr};
};

// Each request fetches the connection through connection() first. m_conn has no lock of its own,
// so calls on one backend must not overlap.
class PulseBackend : public audio::CaptureBackend {
public:
    std::string_view host() const override { return "pulse"; }

    // Works in two steps: the server's info gives the default source's name, then source_by_name
    // fetches its details. A failure at either step gives nullopt without a reason.
    std::optional<DeviceInfo> default_input() override
    {
        auto conn = connection();
        if (!conn) return std::nullopt;
        std::string name;
        {
            // The block gives up the lock before source_by_name, which takes it again and waits.
            // Held twice, it would not be fully released by that wait, and the event thread could
            // never answer.
            MainloopLock lock((*conn)->loop());
            struct Query {
                PulseConnection* conn;
                std::string name;
            } query {conn->get(), {}};
            auto* op = pa_context_get_server_info(
                (*conn)->context(),
                [](pa_context*, const pa_server_info* info, void* data) {
                    auto* q = static_cast<Query*>(data);
                    // `info` is null when the request failed; the name then stays empty, which
                    // leads to nullopt below.
                    if (info && info->default_source_name) q->name = info->default_source_name;
                    q->conn->signal();
                },
                &query);
            if (!(*conn)->wait(op)) return std::nullopt;
            name = std::move(query.name);
        }
        if (name.empty()) return std::nullopt;
        auto source = source_by_name(**conn, name);
        if (!source) return std::nullopt;
        return source->info;
    }

    // Monitors of outputs are in the result too, marked by has_input false.
    Result<std::vector<DeviceInfo>> devices() override
    {
        auto conn = QV_TRY(connection());
        MainloopLock lock(conn->loop());
        SourceQuery query {conn.get(), {}};
        if (!conn->wait(pa_context_get_source_info_list(conn->context(), on_source, &query)) || query.failed)
            return backend_error(conn->error_text());
        std::vector<DeviceInfo> out;
        for (auto& s : query.found) out.push_back(std::move(s.info));
        return out;
    }

    // Answers the source's own channel count and rate, with the format mapped by format_of. The
    // source is asked anew, so a device that has gone gives an error.
    Result<DeviceConfig> default_config(const DeviceInfo& device) override
    {
        auto conn = QV_TRY(connection());
        auto source = source_by_name(*conn, device.handle);
        if (!source) return std::move(source).error();
        auto format = QV_TRY(format_of(source->sample_spec.format));
        return DeviceConfig {source->sample_spec.channels, source->sample_spec.rate, format};
    }

    Result<std::unique_ptr<audio::CaptureStream>> build_stream(const DeviceInfo& device,
                                                               const audio::StreamConfig& config, SampleFormat format,
                                                               audio::DataCallback on_data,
                                                               audio::ErrorCallback on_error) override
    {
        auto sample_format = pulse_format(format);
        if (!sample_format) return backend_error(pa_strerror(PA_ERR_NOTSUPPORTED));
        pa_sample_spec sample_spec {*sample_format, config.sample_rate, static_cast<std::uint8_t>(config.channels)};
        // Checks the channel count before narrowing, because the cast to 8 bits would turn 257
        // into 1, which pa_sample_spec_valid accepts.
        if (config.channels == 0 || config.channels > PA_CHANNELS_MAX || !pa_sample_spec_valid(&sample_spec))
            return backend_error(pa_strerror(PA_ERR_INVALID));
        auto conn = QV_TRY(connection());
        auto stream = std::make_unique<PulseStream>(conn, std::move(on_data), std::move(on_error));
        // On an error the stream is destroyed on the way out, which also detaches it from the
        // server. On success it is still corked.
        QV_TRY(stream->connect(device.handle, sample_spec));
        return std::unique_ptr<audio::CaptureStream>(std::move(stream));
    }

private:
    // The live connection, made anew when the server went away since the last call.
    Result<std::shared_ptr<PulseConnection>> connection()
    {
        if (m_conn && m_conn->ready()) return m_conn;
        // Drops only the backend's share; a stream built on the old connection keeps it alive
        // until that stream goes.
        m_conn.reset();
        auto conn = PulseConnection::open();
        if (!conn) {
            log::warn(audio::log_target, "could not connect to the sound server: {}", conn.error().payload());
            return std::move(conn).error();
        }
        m_conn = *conn;
        return m_conn;
    }

    // Takes the lock itself, so callers must not hold it. An unknown name ends in on_source with a
    // negative eol and becomes an error here.
    static Result<Source> source_by_name(PulseConnection& conn, const std::string& name)
    {
        MainloopLock lock(conn.loop());
        SourceQuery query {&conn, {}};
        if (!conn.wait(pa_context_get_source_info_by_name(conn.context(), name.c_str(), on_source, &query)) ||
            query.failed || query.found.empty())
            return backend_error(conn.error_text());
        return std::move(query.found.front());
    }

    std::shared_ptr<PulseConnection> m_conn;
};

}  // namespace

// Connects to nothing yet; the first request that needs the server opens the connection.
std::unique_ptr<audio::CaptureBackend> make_pulse_backend()
{
    return std::make_unique<PulseBackend>();
}

Result<audio::AudioService> start_audio()
{
    return audio::start_audio_thread(make_pulse_backend());
}

}  // namespace qv::platform
