/*
 * Runs microphone work on one detached thread and gives other threads blocking calls to reach it.
 * A call puts the sending half of a new reply slot into an AudioCommand, queues it and waits on
 * the other half. The thread takes commands one at a time and passes each to AudioWorker, which
 * alone holds the backend and the running capture, so neither needs a lock here. A start must come
 * before a stop, and a second start is refused until a stop or cancel. The thread ends once the
 * last sender is gone and the queue is empty.
 */
#include "audio/mod.h"

#include <pthread.h>

#include <exception>
#include <thread>

#include "error_texts.h"
#include "language.h"
#include "log.h"

namespace qv::audio {

namespace {

constexpr std::string_view thread_stopped = "the audio thread stopped";

// What the shared level says of the microphone once its level is back at zero.
enum class Microphone { Capturing, Idle };
// Covers a missed deadline and a slot closed unanswered alike, since wait_until returns nothing
// for both.
constexpr std::string_view no_answer = "the audio thread did not respond";

// Sends one request and waits for its answer within the sender's limit.
template <class Reply, class Request>
Result<Reply> ask(AudioSender& sender, Request request, ReplyReceiver<Reply>& receiver)
{
    // With the receiver gone the command is dropped at once, so the caller fails here instead of
    // waiting out the limit.
    if (!sender.send(AudioCommand {std::move(request)})) return AppError::audio(std::string(thread_stopped));
    // Time spent queued behind other commands counts too: with a 10 s limit, a request held up 4 s
    // by an earlier one has 6 s left.
    auto deadline = std::chrono::steady_clock::now() + sender.limit();
    auto reply = receiver.wait_until(deadline);
    // Giving up does not withdraw the command. The worker may still carry it out later, and its
    // answer is then dropped.
    if (!reply) return AppError::audio(std::string(no_answer));
    return std::move(*reply);
}

// Gives a null sender the same text as a failed send, so callers see one error for both.
AppError stopped_error()
{
    return AppError::audio(std::string(thread_stopped));
}

// Folds only A to Z, independent of locale; other bytes must match exactly. "PULSE" equals
// "pulse".
bool ascii_iequals(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (fold(a[i]) != fold(b[i])) return false;
    }
    return true;
}

// One running recording. The rate is the device's own, kept because resampling waits until stop.
struct ActiveCapture {
    std::unique_ptr<CaptureStream> stream;
    std::shared_ptr<CaptureBuffer> buffer;
    std::uint32_t sample_rate {0};
};

// Lives on the audio thread only. std::visit picks the handle overload for the request's type, and
// each overload finishes its work before it answers, so a requester that gets an answer knows the
// step is done.
class AudioWorker {
public:
    AudioWorker(std::shared_ptr<InputLevel> level, std::unique_ptr<CaptureBackend> backend)
        : m_level(std::move(level)), m_backend(std::move(backend))
    {
    }

    void handle(AudioCommand::ListDevices& request) { request.reply.send(list()); }
    void handle(AudioCommand::Start& request) { request.reply.send(start(request.device)); }
    void handle(AudioCommand::Stop& request) { request.reply.send(stop()); }
    void handle(AudioCommand::Cancel& request)
    {
        // Cancelling has no outcome to report; the empty answer only tells the requester that the
        // capture has already been dropped.
        cancel();
        request.reply.send(std::monostate {});
    }

    // The channel has no sender left: let the microphone go without a word.
    void release() { m_active.reset(); }

private:
    // Zeroes the level with every change of state, so a new capture does not begin with the last
    // one's reading. The stores are relaxed, so readers must not rely on the order of the two
    // values.
    void reset_level(Microphone microphone)
    {
        m_level->capturing.store(microphone == Microphone::Capturing, std::memory_order_relaxed);
        m_level->level.store(0.0f, std::memory_order_relaxed);
    }

    std::vector<AudioDevice> list()
    {
        std::optional<std::string> default_id;
        if (auto d = m_backend->default_input(); d && d->uid) default_id = device_id(m_backend->host(), *d->uid);
        std::vector<AudioDevice> out;
        auto all = m_backend->devices();
        // An unreadable list is answered as an empty one, not as an error.
        if (!all) return out;
        for (const auto& d : *all) {
            // Without a uid no id can be built, so the page could not ask for this device later.
            if (!d.has_input || !d.uid) continue;
            std::string id = device_id(m_backend->host(), *d.uid);
            bool is_default = default_id && *default_id == id;
            // A nameless device is shown by its id. The name and the default flag both read id, so
            // they must be worked out before it is moved away below.
            std::string name = d.name.value_or(id);
            out.push_back({std::move(id), std::move(name), is_default});
        }
        return out;
    }

    // m_active is set last, so a start that fails at any step leaves the worker idle and free to
    // try again.
    Result<void> start(const std::optional<std::string>& wanted)
    {
        if (m_active) return AppError::audio("already recording");
        auto device = resolve_device(*m_backend, wanted);
        // An unknown id has already fallen back to the default input, so this means there is no
        // default either.
        if (!device) return AppError::audio(error_sentence("mic.none"));

        auto config = m_backend->default_config(*device);
        if (!config) {
            const std::string& text = config.error().payload();
            return AppError::audio(ui_is_chinese() ? fmt::format("无法读取麦克风设置：{}", text)
                                                   : fmt::format("could not read the microphone settings: {}", text));
        }

        // At 48,000 Hz and 2 channels the reservation is 48,000 * 2 * 8 = 768,000 samples.
        std::shared_ptr<CaptureBuffer> buffer;
        try {
            // Room for 8 s of every channel, so early growth never happens inside the callback.
            buffer = std::make_shared<CaptureBuffer>(static_cast<std::size_t>(config->sample_rate) * config->channels * 8);
        } catch (const std::bad_alloc&) {
            // Too little memory for the reservation does not fail the start; the capture goes on
            // without reserved room.
            buffer = std::make_shared<CaptureBuffer>(0);
        }

        StreamConfig stream_config {config->channels, config->sample_rate};
        auto stream = open_capture_stream(*m_backend, *device, stream_config, config->format, buffer, m_level);
        if (!stream) return std::move(stream).error();

        if (auto played = (*stream)->play(); !played) {
            const std::string text = played.error().payload();
            stream->reset();
            return AppError::audio(ui_is_chinese() ? fmt::format("无法启动麦克风：{}", text)
                                                   : fmt::format("could not start the microphone: {}", text));
        }
        // Announced only once the stream plays, so a failed start does not report a running
        // capture.
        reset_level(Microphone::Capturing);
        log::info(log_target, "capturing from {} ({} Hz, {} channels, {})", device->handle, config->sample_rate,
                  config->channels, sample_format_name(config->format));
        m_active = std::make_unique<ActiveCapture>(ActiveCapture {std::move(*stream), std::move(buffer), config->sample_rate});
        return ok();
    }

    // Ends the recording and returns it at 16 kHz. The capture is moved out of m_active before the
    // steps that can fail, so the worker is idle afterwards even when an error is returned.
    Result<CapturedAudio> stop()
    {
        reset_level(Microphone::Idle);
        if (!m_active) return AppError::audio("not recording");
        std::unique_ptr<ActiveCapture> capture = std::move(m_active);

        (void)capture->stream->pause();  // the stream is released either way
        // Released before the samples are taken, so the microphone is let go before the slower
        // resampling.
        capture->stream.reset();

        auto samples = capture->buffer->take();
        capture->buffer.reset();
        if (!samples) return AppError::audio("the capture buffer was poisoned");

        CapturedAudio out;
        out.samples = resample_to_16k(*samples, capture->sample_rate);
        // Uses the resampled count because duration_ms_of assumes the target rate: 2 s captured at
        // 48 kHz become 32,000 samples, hence 2000 ms.
        out.duration_ms = duration_ms_of(out.samples.size());
        return out;
    }

    // Succeeds with nothing running too, so it can be sent at any time. Recorded samples are
    // discarded.
    void cancel()
    {
        reset_level(Microphone::Idle);
        m_active.reset();
    }

    std::shared_ptr<InputLevel> m_level;
    std::unique_ptr<CaptureBackend> m_backend;
    // Null means idle. Declared after m_backend so that it is destroyed first, before the backend
    // that opened its stream.
    std::unique_ptr<ActiveCapture> m_active;
};

}  // namespace

// nlohmann::json finds this by argument-dependent lookup when a device is converted, so it must
// stay in the namespace of AudioDevice.
void to_json(nlohmann::ordered_json& json, const AudioDevice& device)
{
    json = nlohmann::ordered_json::object();
    json["id"] = device.id;
    json["name"] = device.name;
    json["isDefault"] = device.is_default;
}

std::uint64_t duration_ms_of(std::size_t sample_count)
{
    // Multiplies before dividing to keep fractions of a second: 8,000 samples give 500 ms, where
    // dividing first would give 0.
    return static_cast<std::uint64_t>(sample_count) * 1000 / target_rate;
}

std::pair<AudioSender, AudioReceiver> audio_channel(std::chrono::milliseconds limit)
{
    auto [queue, receiver] = command_queue<AudioCommand>();
    // QueueSender has no move constructor, so this makes a further counted sender. The count falls
    // back to one as the temporary ones go, without touching zero.
    return {AudioSender(std::move(queue), limit), std::move(receiver)};
}

Result<std::vector<AudioDevice>> list_devices(AudioSender& sender)
{
    auto [reply, receiver] = reply_slot<std::vector<AudioDevice>>();
    return ask(sender, AudioCommand::ListDevices {std::move(reply)}, receiver);
}

Result<void> start_capture(AudioSender& sender, std::optional<std::string> device)
{
    auto [reply, receiver] = reply_slot<Result<void>>();
    auto answer = ask(sender, AudioCommand::Start {std::move(device), std::move(reply)}, receiver);
    // There are two layers: the outer error means no answer came, the inner Result is the worker's
    // own verdict.
    if (!answer) return std::move(answer).error();
    return std::move(*answer);
}

Result<CapturedAudio> stop_capture(AudioSender& sender)
{
    auto [reply, receiver] = reply_slot<Result<CapturedAudio>>();
    auto answer = ask(sender, AudioCommand::Stop {std::move(reply)}, receiver);
    if (!answer) return std::move(answer).error();
    return std::move(*answer);
}

Result<void> cancel_capture(AudioSender& sender)
{
    auto [reply, receiver] = reply_slot<std::monostate>();
    auto answer = ask(sender, AudioCommand::Cancel {std::move(reply)}, receiver);
    if (!answer) return std::move(answer).error();
    return ok();
}

bool post_cancel(AudioSender& sender)
{
    // The receiver dies on return, so the worker's answer is dropped. The queue keeps its order,
    // so this cancel runs after a start queued before it.
    auto [reply, receiver] = reply_slot<std::monostate>();
    return sender.send(AudioCommand {AudioCommand::Cancel {std::move(reply)}});
}

Result<std::vector<AudioDevice>> list_devices(const std::shared_ptr<AudioSender>& sender)
{
    // The pointer is only borrowed, and the call may block for the sender's whole limit, so it
    // must stay set until then.
    if (!sender) return stopped_error();
    return list_devices(*sender);
}

Result<void> start_capture(const std::shared_ptr<AudioSender>& sender, std::optional<std::string> device)
{
    if (!sender) return stopped_error();
    return start_capture(*sender, std::move(device));
}

Result<CapturedAudio> stop_capture(const std::shared_ptr<AudioSender>& sender)
{
    if (!sender) return stopped_error();
    return stop_capture(*sender);
}

Result<void> cancel_capture(const std::shared_ptr<AudioSender>& sender)
{
    if (!sender) return stopped_error();
    return cancel_capture(*sender);
}

// resolve_device splits at the first colon, so the host must not contain one; the uid may.
std::string device_id(std::string_view host, std::string_view uid)
{
    std::string id;
    id.reserve(host.size() + 1 + uid.size());
    id.append(host).append(":").append(uid);
    return id;
}

std::optional<DeviceInfo> resolve_device(CaptureBackend& backend, const std::optional<std::string>& id)
{
    if (!id) return backend.default_input();
    auto colon = id->find(':');
    if (colon == std::string::npos) return backend.default_input();
    if (!ascii_iequals(std::string_view(*id).substr(0, colon), backend.host())) return backend.default_input();
    // For "pulse:a:b" the uid is "a:b". It is compared exactly, unlike the host.
    std::string_view uid = std::string_view(*id).substr(colon + 1);
    auto all = backend.devices();
    if (!all) return backend.default_input();
    for (auto& d : *all)
        if (d.uid && *d.uid == uid) return std::move(d);
    return backend.default_input();
}

void audio_thread(AudioReceiver commands, std::shared_ptr<InputLevel> level, std::unique_ptr<CaptureBackend> backend)
{
    AudioWorker worker(std::move(level), std::move(backend));
    // Commands still queued when the last sender goes are served before receive returns nothing.
    while (auto command = commands.receive()) {
        // Caught per command, so one failing request does not end the thread.
        try {
            std::visit([&](auto& request) { worker.handle(request); }, command->request);
        } catch (const std::exception& e) {
            // The request's reply slot closes unanswered; its requester hears that nobody responded.
            log::error(log_target, "audio request failed: {}", e.what());
        }
    }
    worker.release();
}

Result<AudioService> start_audio_thread(std::unique_ptr<CaptureBackend> backend, std::chrono::milliseconds limit)
{
    auto [sender, receiver] = audio_channel(limit);
    AudioService service {std::make_shared<AudioSender>(std::move(sender)), std::make_shared<InputLevel>()};
    try {
        std::thread thread([receiver = std::move(receiver), level = service.input_level,
                            backend = std::move(backend)]() mutable {
            // Linux allows 15 characters plus the terminator; this name has 14. A longer one would
            // be refused.
            pthread_setname_np(pthread_self(), "quorvane-audio");
            audio_thread(std::move(receiver), std::move(level), std::move(backend));
        });
        // Nobody joins the thread; dropping the last sender is what ends it.
        thread.detach();
    } catch (const std::exception& e) {
        // The closure owned the receiver and the backend and is destroyed with the failed thread,
        // so another try needs a new backend.
        log::error(log_target, "could not start the audio thread: {}", e.what());
        return AppError::audio("could not start the audio thread");
    }
    return service;
}

}  // namespace qv::audio
