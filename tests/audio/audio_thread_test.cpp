// The audio thread's command sequences over the fake capture backend: device lists and ids, starts,
// stops and cancels in every state, the shared level, and a backend that stalls past the answer limit.
#include <gtest/gtest.h>

#include <thread>

#include "audio/mod.h"
#include "language.h"
#include "support/eventually.h"
#include "support/language_guard.h"
#include "support/fake_capture.h"

using namespace qv;
using namespace qv::audio;
using qv::test::AudioThreadEnd;
using qv::test::block_of;
using qv::test::fake_mic;
using qv::test::FakeCaptureWorld;
using qv::test::FakeDevice;
using qv::test::LanguageGuard;
using qv::test::eventually;

namespace {

using namespace std::chrono_literals;

// An audio thread over a fake world with a built-in microphone (the default, 16 kHz mono F32), a USB
// microphone whose uid contains colons (48 kHz stereo I16) and the monitor of an output.
struct Rig {
    // Members are destroyed in reverse order: audio lets go of its command sender before
    // thread_end is destroyed.
    AudioThreadEnd thread_end;  // first, so that it waits last
    std::shared_ptr<FakeCaptureWorld> world = std::make_shared<FakeCaptureWorld>();
    AudioService audio;

    // The stall tests pass 300 ms, so that a request held up at a gate gives up quickly.
    explicit Rig(std::chrono::milliseconds limit = reply_limit)
    {
        thread_end.world = world;
        FakeDevice monitor = fake_mic("speakers.monitor");
        monitor.has_input = false;
        world->set_devices({fake_mic("builtin"), fake_mic("usb:mic:2", 48000, 2, SampleFormat::I16), monitor});
        world->set_default("builtin");
        auto started = start_audio_thread(world->backend(), limit);
        EXPECT_TRUE(started);
        audio = *started;
    }
    ~Rig()
    {
        // A test may end with a gate still held and the audio thread waiting in it. Both are
        // opened here, before the members are destroyed, so that the thread can come to its end.
        world->open_gate.release();
        world->stop_gate.release();
    }

    // Needs audio.commands to be set; the last test resets it and does not call this afterwards.
    AudioSender& sender() { return *audio.commands; }
    InputLevel& level() { return *audio.input_level; }
};

std::string error_text(const AppError& e)
{
    // The bare payload. error_message, which the microphone check tests use, puts "microphone: "
    // before the payload of an Audio error in English.
    return e.payload();
}

}  // namespace

// Five devices go in and three come out: the monitor has no input and one device has no uid, so
// both are left out. A device without a name is listed with its id in the name's place, and the
// order of the backend is kept.
TEST(AudioDevices, lists_input_devices_with_the_default_marked)
{
    Rig rig;
    FakeDevice nameless = fake_mic("nameless");
    nameless.name.reset();
    FakeDevice no_uid = fake_mic("no-uid");
    no_uid.uid.reset();
    FakeDevice monitor = fake_mic("speakers.monitor");
    monitor.has_input = false;
    rig.world->set_devices({fake_mic("builtin"), monitor, no_uid, nameless, fake_mic("usb:mic:2")});

    auto devices = list_devices(rig.sender());
    ASSERT_TRUE(devices);
    // Comparing the dumped text checks the order of the keys as well, since ordered_json keeps
    // them as they were inserted.
    nlohmann::ordered_json json = *devices;
    EXPECT_EQ(json.dump(), R"([{"id":"pulse:builtin","name":"Microphone builtin","isDefault":true},)"
                           R"({"id":"pulse:nameless","name":"pulse:nameless","isDefault":false},)"
                           R"({"id":"pulse:usb:mic:2","name":"Microphone usb:mic:2","isDefault":false}])");
}

TEST(AudioDevices, failures_only_shorten_the_list)
{
    Rig rig;
    // A default whose uid cannot be read marks nothing.
    FakeDevice builtin = fake_mic("builtin");
    builtin.uid.reset();
    rig.world->set_devices({builtin, fake_mic("usb")});
    auto devices = list_devices(rig.sender());
    ASSERT_TRUE(devices);
    // Only "usb" is left, because a device without a uid is not listed.
    ASSERT_EQ(devices->size(), 1u);
    EXPECT_FALSE(devices->front().is_default);

    rig.world->fail_device_list(true);
    // A backend that cannot list its devices gives a successful answer with an empty list, not an
    // error.
    EXPECT_TRUE(list_devices(rig.sender())->empty());
    rig.world->fail_device_list(false);
    rig.world->set_devices({});
    rig.world->set_default(std::nullopt);
    EXPECT_TRUE(list_devices(rig.sender())->empty());
}

TEST(AudioDevices, listing_leaves_a_running_capture_alone)
{
    Rig rig;
    ASSERT_TRUE(start_capture(rig.sender(), std::nullopt));
    ASSERT_TRUE(rig.world->deliver(block_of<float>({0.1f, 0.2f})));
    // The listing is served between two blocks of one recording. The three samples that come back
    // in order show that it neither closed the stream nor emptied the buffer.
    ASSERT_TRUE(list_devices(rig.sender()));
    ASSERT_TRUE(rig.world->deliver(block_of<float>({0.3f})));
    auto captured = stop_capture(rig.sender());
    ASSERT_TRUE(captured);
    EXPECT_EQ(captured->samples, (std::vector<float> {0.1f, 0.2f, 0.3f}));
}

TEST(StartCapture, device_ids_pick_a_present_device_or_fall_back_to_the_default)
{
    Rig rig;
    struct Case {
        std::optional<std::string> id;
        std::string opened;
    } cases[] = {
        {std::nullopt, "builtin"},
        {"builtin", "builtin"},                // no colon
        {"coreaudio:usb:mic:2", "builtin"},    // another host
        {"pulsex:usb:mic:2", "builtin"},
        {"pulse:gone", "builtin"},             // a device that has gone
        {"pulse:", "builtin"},
        {"pulse:usb:mic:2", "usb:mic:2"},      // the uid is everything after the first colon
        {"PuLsE:usb:mic:2", "usb:mic:2"},      // the host ignores case
        {"pulse:usb:mic", "builtin"},          // uids match whole
        {"pulse:speakers.monitor", "speakers.monitor"},  // any device, input or not
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id.value_or("(none)"));
        auto started = start_capture(rig.sender(), c.id);
        ASSERT_TRUE(started) << error_text(started.error());
        EXPECT_EQ(rig.world->last_opened(), c.opened);
        // Returns the thread to idle for the next row; a start during a capture would be refused
        // with "already recording".
        ASSERT_TRUE(cancel_capture(rig.sender()));
    }
    // An unreadable device list also means the default.
    rig.world->fail_device_list(true);
    ASSERT_TRUE(start_capture(rig.sender(), "pulse:usb:mic:2"));
    // The same id opened "usb:mic:2" in the table above. With no list to look it up in, the start
    // falls back to the default although the device is still present.
    EXPECT_EQ(rig.world->last_opened(), "builtin");
}

TEST(StartCapture, without_a_default_microphone_only_a_named_one_opens)
{
    LanguageGuard guard;
    Rig rig;
    rig.world->set_default(std::nullopt);
    for (auto [language, text] :
         {std::pair {Language::English, "No microphone was found. Connect one, or check that the sound server (PulseAudio "
                                        "or PipeWire) is running."},
          std::pair {Language::Chinese, "没有找到麦克风。请连接麦克风，或确认声音服务（PulseAudio 或 PipeWire）正在运行。"}}) {
        set_ui_language(language);
        // The id names a device that is not there, so the start falls back to a default that is
        // not set, and ends in the error for no microphone at all.
        auto started = start_capture(rig.sender(), "pulse:gone");
        ASSERT_FALSE(started);
        EXPECT_EQ(started.error().kind(), AppError::Kind::Audio);
        EXPECT_EQ(error_text(started.error()), text);
    }
    EXPECT_FALSE(rig.level().is_capturing());
    // A present device opens by its id without any default, and the two failed starts before it
    // have left nothing in the way.
    EXPECT_TRUE(start_capture(rig.sender(), "pulse:usb:mic:2"));
}

// Each row breaks a start at one point: the settings, the format, the building or the starting of
// the stream. After each one a stop must answer "not recording", which shows that the thread does
// not take the failed start for a running capture.
TEST(StartCapture, each_failing_step_reports_its_error_and_leaves_nothing_open)
{
    LanguageGuard guard;
    set_ui_language(Language::English);
    struct Case {
        const char* what;
        std::function<void(FakeCaptureWorld&)> arrange;
        std::string text;
    } cases[] = {
        {"settings unreadable",
         [](FakeCaptureWorld& w) {
             FakeDevice d = fake_mic("builtin");
             d.config_error = "no such entity";
             w.set_devices({d});
         },
         "could not read the microphone settings: no such entity"},
        {"unsupported format",
         [](FakeCaptureWorld& w) { w.set_devices({fake_mic("builtin", 48000, 1, SampleFormat::I24)}); },
         "this microphone uses an unsupported sample format (I24)"},
        {"zero channels", [](FakeCaptureWorld& w) { w.set_devices({fake_mic("builtin", 48000, 0)}); },
         "could not open the microphone: invalid stream configuration"},
        {"stream cannot be built", [](FakeCaptureWorld& w) { w.fail_build("device busy"); },
         "could not open the microphone: device busy"},
        {"stream cannot be started", [](FakeCaptureWorld& w) { w.fail_play("suspended"); },
         "could not start the microphone: suspended"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new rig for each row, so that a failure arranged for one cannot carry over to the
        // next.
        Rig rig;
        c.arrange(*rig.world);
        auto started = start_capture(rig.sender(), std::nullopt);
        ASSERT_FALSE(started);
        EXPECT_EQ(error_text(started.error()), c.text);
        // In the last row the failure comes after the stream was built, so there the count must
        // have gone back down to zero.
        EXPECT_EQ(rig.world->live_streams(), 0);
        EXPECT_FALSE(rig.level().is_capturing());
        auto stopped = stop_capture(rig.sender());
        ASSERT_FALSE(stopped);
        EXPECT_EQ(error_text(stopped.error()), "not recording");
    }
    Rig rig;
    set_ui_language(Language::Chinese);
    rig.world->fail_play("suspended");
    // Only the fixed part of the message is translated; the backend's own "suspended" follows
    // unchanged.
    EXPECT_EQ(error_text(start_capture(rig.sender(), std::nullopt).error()), "无法启动麦克风：suspended");
}

TEST(CaptureSequence, a_second_start_is_refused_and_the_first_recording_kept_whole)
{
    Rig rig;
    ASSERT_TRUE(start_capture(rig.sender(), std::nullopt));
    ASSERT_TRUE(rig.world->deliver(block_of<float>({0.1f, 0.2f})));
    auto again = start_capture(rig.sender(), "pulse:usb:mic:2");
    ASSERT_FALSE(again);
    EXPECT_EQ(error_text(again.error()), "already recording");
    EXPECT_TRUE(rig.level().is_capturing());
    // The second start names another device that is present, so it could have been opened. One
    // build in all shows that the refusal came before any stream was built for it.
    EXPECT_EQ(rig.world->builds(), 1);
    ASSERT_TRUE(rig.world->deliver(block_of<float>({0.3f})));
    auto captured = stop_capture(rig.sender());
    ASSERT_TRUE(captured);
    EXPECT_EQ(captured->samples, (std::vector<float> {0.1f, 0.2f, 0.3f}));
    EXPECT_EQ(rig.world->live_streams(), 0);
    // The one pause belongs to the stop; a refused start that touched the running stream would
    // make it two.
    EXPECT_EQ(rig.world->pauses(), 1);
}

TEST(CaptureSequence, stop_without_a_capture_answers_not_recording_and_resets_the_level)
{
    Rig rig;
    // Stale values set by hand: no capture runs, yet the stop must clear both of them although its
    // answer is an error.
    rig.level().capturing = true;
    rig.level().level = 0.7f;
    auto stopped = stop_capture(rig.sender());
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().kind(), AppError::Kind::Audio);
    EXPECT_EQ(error_text(stopped.error()), "not recording");
    EXPECT_FALSE(rig.level().is_capturing());
    EXPECT_EQ(rig.level().current_level(), 0.0f);
}

TEST(CaptureSequence, cancel_discards_the_recording_and_never_fails)
{
    Rig rig;
    rig.level().level = 0.4f;
    // With nothing to cancel the answer is still a success, where stop answers "not recording";
    // the level is cleared all the same.
    EXPECT_TRUE(cancel_capture(rig.sender()));
    EXPECT_EQ(rig.level().current_level(), 0.0f);

    ASSERT_TRUE(start_capture(rig.sender(), std::nullopt));
    ASSERT_TRUE(rig.world->deliver(block_of<float>({0.5f, 0.5f})));
    EXPECT_TRUE(cancel_capture(rig.sender()));
    EXPECT_EQ(rig.world->live_streams(), 0);
    EXPECT_FALSE(rig.level().is_capturing());
    // The cancel took the recording with it, so there is nothing left for a stop to hand over.
    auto stopped = stop_capture(rig.sender());
    ASSERT_FALSE(stopped);
    EXPECT_EQ(error_text(stopped.error()), "not recording");

    // The next capture starts empty.
    ASSERT_TRUE(start_capture(rig.sender(), std::nullopt));
    ASSERT_TRUE(rig.world->deliver(block_of<float>({0.25f})));
    // Only 0.25 may come back; the two samples of the cancelled recording must not turn up in
    // front of it.
    EXPECT_EQ(stop_capture(rig.sender())->samples, std::vector<float> {0.25f});
}

TEST(CaptureSequence, the_level_follows_blocks_between_start_and_stop)
{
    Rig rig;
    // A leftover from before the capture, to show that start clears the level and does not merely
    // leave it at its initial value.
    rig.level().level = 0.9f;
    rig.world->script({block_of<float>({0.6f})});  // arrives while the stream starts: start resets the level
    ASSERT_TRUE(start_capture(rig.sender(), std::nullopt));
    EXPECT_TRUE(rig.level().is_capturing());
    // Neither the leftover 0.9 nor the 0.6 of the early block is seen, so the reset comes after
    // the stream has begun to deliver.
    EXPECT_EQ(rig.level().current_level(), 0.0f);
    rig.world->deliver(block_of<float>({0.1f, -0.45f}));
    // The level is the largest absolute value in the block, so -0.45 wins over 0.1.
    EXPECT_EQ(rig.level().current_level(), 0.45f);
    auto captured = stop_capture(rig.sender());
    ASSERT_TRUE(captured);
    // The reset at the start touches the level only: the early 0.6 is still the first sample of
    // the recording.
    EXPECT_EQ(captured->samples, (std::vector<float> {0.6f, 0.1f, -0.45f}));
    EXPECT_FALSE(rig.level().is_capturing());
    EXPECT_EQ(rig.level().current_level(), 0.0f);
}

TEST(CaptureSequence, recordings_come_back_mono_at_16_khz_with_their_duration)
{
    Rig rig;
    // 16 kHz: exactly the captured samples; 8,001 samples last 500 ms.
    ASSERT_TRUE(start_capture(rig.sender(), std::nullopt));
    std::vector<float> samples(8001);
    // A ramp from 0 to 0.99, repeated every 100 samples, so that a dropped or swapped sample shows
    // in the comparison.
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(i % 100) / 100.0f;
    rig.world->deliver(block_of(samples));
    auto captured = stop_capture(rig.sender());
    ASSERT_TRUE(captured);
    EXPECT_EQ(captured->samples, samples);
    // At 16 samples a millisecond, 8,001 samples are 500.06 ms, and the fraction is dropped.
    EXPECT_EQ(captured->duration_ms, 500u);

    // 48 kHz stereo I16, delivered in blocks: mixed down, resampled to a third.
    ASSERT_TRUE(start_capture(rig.sender(), "pulse:usb:mic:2"));
    // Each block holds 480 frames of two samples; 8192 / 32768 = 0.25.
    std::vector<std::int16_t> block(2 * 480, 8192);  // 10 ms, both channels at 0.25
    for (int i = 0; i < 100; ++i) rig.world->deliver(block_of(block));
    captured = stop_capture(rig.sender());
    ASSERT_TRUE(captured);
    // 100 blocks of 480 frames are 48,000 frames, one second at 48 kHz. At 16 kHz the same second
    // takes 16,000 samples.
    ASSERT_EQ(captured->samples.size(), 16000u);
    EXPECT_EQ(captured->duration_ms, 1000u);
    // A constant input must stay constant through the whole recording, at its ends and where
    // blocks join. The tolerance leaves room for rounding on the way.
    for (float s : captured->samples) ASSERT_NEAR(s, 0.25f, 1e-6);

    // Nothing captured: no samples, no time.
    ASSERT_TRUE(start_capture(rig.sender(), std::nullopt));
    captured = stop_capture(rig.sender());
    ASSERT_TRUE(captured);
    EXPECT_TRUE(captured->samples.empty());
    EXPECT_EQ(captured->duration_ms, 0u);
    // A millisecond takes 16 samples, so 15 round down to none.
    EXPECT_EQ(duration_ms_of(15), 0u);
}

TEST(CaptureSequence, stream_errors_are_logged_and_the_capture_goes_on)
{
    Rig rig;
    ASSERT_TRUE(start_capture(rig.sender(), std::nullopt));
    rig.world->deliver(block_of<float>({0.1f}));
    // The error falls between two blocks, and the sample delivered after it must still reach the
    // recording.
    ASSERT_TRUE(rig.world->report_error("input overrun"));
    rig.world->deliver(block_of<float>({0.2f}));
    EXPECT_TRUE(rig.level().is_capturing());
    EXPECT_EQ(stop_capture(rig.sender())->samples, (std::vector<float> {0.1f, 0.2f}));
}

TEST(CaptureSequence, a_failure_to_pause_still_ends_the_capture_with_its_recording)
{
    Rig rig;
    // Arranged before the start, but it takes effect only when the stop asks the stream to pause.
    rig.world->fail_pause("already gone");
    ASSERT_TRUE(start_capture(rig.sender(), std::nullopt));
    rig.world->deliver(block_of<float>({0.3f}));
    auto captured = stop_capture(rig.sender());
    ASSERT_TRUE(captured);
    EXPECT_EQ(captured->samples, std::vector<float> {0.3f});
    // The stream is closed even though the pause failed, so the device is not kept open.
    EXPECT_EQ(rig.world->live_streams(), 0);
}

TEST(StalledBackend, a_start_past_the_limit_is_unanswered_yet_carried_out_later)
{
    Rig rig(300ms);
    // While the gate is held the backend stalls in opening the device and keeps the audio thread
    // there. The caller stops waiting after 300 ms, but its request is not withdrawn.
    rig.world->open_gate.hold();
    auto started = start_capture(rig.sender(), std::nullopt);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().kind(), AppError::Kind::Audio);
    EXPECT_EQ(error_text(started.error()), "the audio thread did not respond");
    // Makes sure the thread is already inside the gate, so that the requests below are certain to
    // queue up behind the start.
    ASSERT_TRUE(rig.world->open_gate.wait_entered());

    // Meanwhile other requests queue up behind it and time out too.
    auto devices = list_devices(rig.sender());
    ASSERT_FALSE(devices);
    EXPECT_EQ(error_text(devices.error()), "the audio thread did not respond");
    auto cancelled = cancel_capture(rig.sender());
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(error_text(cancelled.error()), "the audio thread did not respond");

    // Once the device answers, the start goes through and the queued cancel then ends it.
    rig.world->open_gate.release();
    // live_streams() alone proves nothing here, since it is also 0 before the device opens.
    // plays() == 1 shows that the start was carried out although its caller had given up.
    ASSERT_TRUE(eventually([&] { return rig.world->plays() == 1 && rig.world->live_streams() == 0; }));
    EXPECT_FALSE(rig.level().is_capturing());
    // An answer within the limit shows that the thread has worked off its queue and serves
    // requests again.
    ASSERT_TRUE(list_devices(rig.sender()));
}

TEST(StalledBackend, a_late_start_leaves_a_capture_that_a_later_stop_ends)
{
    Rig rig(300ms);
    rig.world->open_gate.hold();
    EXPECT_FALSE(start_capture(rig.sender(), std::nullopt));
    ASSERT_TRUE(rig.world->open_gate.wait_entered());
    rig.world->open_gate.release();
    // The caller of the start got only a timeout, so the shared level is what tells the test that
    // the capture runs. A block delivered sooner might find no stream.
    ASSERT_TRUE(eventually([&] { return rig.level().is_capturing(); }));
    rig.world->deliver(block_of<float>({0.5f}));
    // The late capture is an ordinary one: a stop ends it and gets its samples, although no caller
    // was told that it had begun.
    auto captured = stop_capture(rig.sender());
    ASSERT_TRUE(captured);
    EXPECT_EQ(captured->samples, std::vector<float> {0.5f});
}

TEST(StalledBackend, a_stop_past_the_limit_still_releases_the_microphone)
{
    Rig rig(300ms);
    ASSERT_TRUE(start_capture(rig.sender(), std::nullopt));
    // Held only after the start has succeeded, so that it is the stop that stalls.
    rig.world->stop_gate.hold();
    auto stopped = stop_capture(rig.sender());
    ASSERT_FALSE(stopped);
    EXPECT_EQ(error_text(stopped.error()), "the audio thread did not respond");
    EXPECT_FALSE(rig.level().is_capturing());  // set before the device was asked to pause
    ASSERT_TRUE(rig.world->stop_gate.wait_entered());
    rig.world->stop_gate.release();
    // The caller has long given up, but the thread finishes the stop once the gate opens.
    ASSERT_TRUE(eventually([&] { return rig.world->live_streams() == 0; }));
    // A start during a capture is refused, so this success shows that the late stop ended the
    // capture itself and not only its stream.
    EXPECT_TRUE(start_capture(rig.sender(), std::nullopt));
}

TEST(AudioThreadGone, every_request_answers_that_the_thread_stopped)
{
    // No audio thread runs here. The test holds both ends of the channel and destroys the
    // receiving end when the inner block closes, which leaves the sender with nobody to serve it.
    auto [sender, receiver] = audio_channel();
    { AudioReceiver gone = std::move(receiver); }
    EXPECT_EQ(error_text(start_capture(sender, std::nullopt).error()), "the audio thread stopped");
    EXPECT_EQ(error_text(stop_capture(sender).error()), "the audio thread stopped");
    EXPECT_EQ(error_text(cancel_capture(sender).error()), "the audio thread stopped");
    EXPECT_EQ(error_text(list_devices(sender).error()), "the audio thread stopped");
    EXPECT_FALSE(post_cancel(sender));

    // A null sender must give the same answers as a channel whose receiver has gone. The
    // microphone check tests reach this state by resetting audio_commands.
    std::shared_ptr<AudioSender> none;
    EXPECT_EQ(error_text(start_capture(none, std::nullopt).error()), "the audio thread stopped");
    EXPECT_EQ(error_text(stop_capture(none).error()), "the audio thread stopped");
    EXPECT_EQ(error_text(list_devices(none).error()), "the audio thread stopped");
}

TEST(AudioThreadGone, requests_queued_when_the_thread_ends_are_answered_as_unanswered)
{
    // The limit is far longer than the test should take, so that an answer after a short time
    // cannot be a timeout.
    auto [sender, receiver] = audio_channel(20s);
    bool was_queued = false;
    // The lambda owns the receiver, and mutable lets it move r into a local that is destroyed on
    // return, with the request still in the queue.
    std::thread dropper([r = std::move(receiver), &was_queued]() mutable {
        // Once the request waits in the queue, the thread ends without serving it.
        was_queued = eventually([&] { return r.queued() == 1; });
        AudioReceiver gone = std::move(r);
    });
    auto started = std::chrono::steady_clock::now();
    auto result = start_capture(sender, std::nullopt);
    // The other thread writes was_queued through a reference, so it may be read only after this
    // join.
    dropper.join();
    ASSERT_TRUE(was_queued);
    ASSERT_FALSE(result);
    // A dropped request gives the same text as one that timed out; only the elapsed time checked
    // next tells the two apart.
    EXPECT_EQ(error_text(result.error()), "the audio thread did not respond");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s) << "the request waited out its limit of 20 s";
}

TEST(AudioThreadGone, the_thread_lets_the_microphone_go_when_the_last_sender_goes)
{
    Rig rig;
    ASSERT_TRUE(start_capture(rig.sender(), std::nullopt));
    EXPECT_EQ(rig.world->live_streams(), 1);
    // The rig's sender is the last one, so after this no command can reach the thread, neither a
    // stop nor a cancel. The thread has to close the stream by itself.
    rig.audio.commands.reset();
    ASSERT_TRUE(eventually([&] { return rig.world->live_streams() == 0; }));
    // Ending this way does not touch the shared level, where stop and cancel both reset it.
    EXPECT_TRUE(rig.level().is_capturing());  // left as it was
}
