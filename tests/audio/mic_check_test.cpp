// The microphone check and the page's microphone commands, on the fake capture backend with the
// test driving the clock: level events, the 30-second limit, generations, and the microphone claim.
#include <gtest/gtest.h>

#include <thread>

#include "audio/audio_commands.h"
#include "audio/mod.h"
#include "language.h"
#include "mic_check.h"
#include "support/fake_app.h"
#include "support/eventually.h"
#include "support/language_guard.h"
#include "support/fake_capture.h"

using namespace qv;
using namespace qv::audio;
using namespace std::chrono_literals;
using qv::test::AudioThreadEnd;
using qv::test::block_of;
using qv::test::fake_mic;
using qv::test::FakeApp;
using qv::test::FakeCaptureWorld;
using qv::test::LanguageGuard;
using qv::test::eventually;

namespace {

// Connects an audio thread over the fake world to the state of a fake app, where the check and the
// page's commands look for it. Two clocks are at work: the app's timers move only with advance(),
// while the audio thread and its answer limit run in real time.
struct CheckRig {
    AudioThreadEnd thread_end;  // first, so that it waits last
    std::shared_ptr<FakeCaptureWorld> world = std::make_shared<FakeCaptureWorld>();
    FakeApp app;

    explicit CheckRig(std::chrono::milliseconds limit = reply_limit)
    {
        thread_end.world = world;
        world->set_devices({fake_mic("builtin"), fake_mic("usb", 48000)});
        world->set_default("builtin");
        auto audio = start_audio_thread(world->backend(), limit);
        EXPECT_TRUE(audio);
        app.state().audio_commands = audio->commands;
        app.state().input_level = audio->input_level;
    }
    ~CheckRig()
    {
        // A gate still held would keep the audio thread from ending while the members are
        // destroyed.
        world->open_gate.release();
        world->stop_gate.release();
    }

    // The levels of the events sent so far, in order, so that back() is the latest and size()
    // tells whether the loop still sends.
    std::vector<float> levels()
    {
        std::vector<float> out;
        for (const auto& e : app.events_named(mic_check_level_event)) out.push_back(e.payload.get<float>());
        return out;
    }
    bool busy() { return app.state().mic_busy.load(); }
};

// Runs a command body the way a request from the page does. args defaults to an empty object,
// which is how a missing key is tested.
Result<Reply> call(App& app, const CommandBody& body, const std::string& name, Json args = Json::object())
{
    CommandRequest request;
    request.command = name;
    request.window_label = "main";
    request.args = std::move(args);
    return body(app, request);
}

const CommandBody audio_devices = audio_devices_command;
const CommandBody start_check = start_mic_check_command;
const CommandBody stop_check = stop_mic_check_command;

}  // namespace

TEST(MicCheck, start_then_keep_answers_the_recording_as_wav_and_the_levels_end_with_zero)
{
    CheckRig rig;
    ASSERT_TRUE(start_mic_check(rig.app, std::nullopt));
    EXPECT_TRUE(rig.busy());
    // Zero means that no check runs; a running check has a number of its own.
    EXPECT_NE(current_mic_check(), 0u);
    // Without this wait the first level might not have been sent yet when the events are counted.
    ASSERT_TRUE(rig.app.wait_idle());
    EXPECT_EQ(rig.levels(), std::vector<float> {0.0f});  // the first level goes out at once

    // Two seconds of audio; the meter follows the latest block every 60 ms.
    std::vector<float> second(16000, 0.25f);
    rig.world->deliver(block_of(second));
    // The last sample alone has the peak 0.5, so the meter must read the whole of the latest block
    // and take absolute values.
    second.back() = -0.5f;
    rig.world->deliver(block_of(second));
    rig.app.advance(60ms);
    EXPECT_EQ(rig.levels().back(), 0.5f);
    rig.app.advance(60ms);
    // One level at the start and one for each of the two 60 ms steps.
    EXPECT_EQ(rig.levels().size(), 3u);

    auto wav = stop_mic_check(rig.app, true);
    ASSERT_TRUE(wav);
    // A header of 44 bytes, then 32,000 samples of two bytes each.
    ASSERT_EQ(wav->size(), 44u + 2 * 32000);
    EXPECT_EQ(encode_wav(*decode_wav(*wav)), *wav);
    // In a WAV header the channel count is at bytes 22 and 23, low byte first. The length is given
    // because the zero byte would otherwise end the literal after one character.
    EXPECT_EQ(wav->substr(22, 2), std::string("\x01\x00", 2));  // mono
    EXPECT_FALSE(rig.busy());
    EXPECT_EQ(current_mic_check(), 0u);
    EXPECT_EQ(rig.world->live_streams(), 0);

    // The loop notices the stop at its next step and sends one closing 0.0, so that the page's
    // meter does not stay at the last level.
    rig.app.advance(60ms);
    auto levels = rig.levels();
    EXPECT_EQ(levels.size(), 4u);
    EXPECT_EQ(levels.back(), 0.0f);
    rig.app.advance(120ms);
    EXPECT_EQ(rig.levels().size(), 4u);  // the loop has ended
}

TEST(MicCheck, stop_without_keep_discards_the_recording)
{
    CheckRig rig;
    ASSERT_TRUE(start_mic_check(rig.app, "pulse:usb"));
    EXPECT_EQ(rig.world->last_opened(), "usb");
    rig.world->deliver(block_of(std::vector<float>(4800, 0.1f)));
    auto answer = stop_mic_check(rig.app, false);
    ASSERT_TRUE(answer);
    // A discarded recording is answered as a success without bytes, not as an error.
    EXPECT_TRUE(answer->empty());
    EXPECT_FALSE(rig.busy());
    EXPECT_EQ(rig.world->live_streams(), 0);
    // Asks the audio thread directly: the capture itself has ended, not only the check's claim on
    // the microphone.
    EXPECT_EQ(stop_capture(rig.app.state().audio_commands).error().payload(), "not recording");
}

TEST(MicCheck, stop_without_a_check_answers_empty_and_leaves_a_dictation_alone)
{
    CheckRig rig;
    rig.app.state().mic_busy = true;  // a dictation run holds the microphone
    // Claim and capture are set up without start_mic_check, so no check is current and a stop has
    // nothing of its own to end.
    ASSERT_TRUE(start_capture(rig.app.state().audio_commands, std::nullopt));
    for (bool keep : {true, false}) {
        auto answer = stop_mic_check(rig.app, keep);
        ASSERT_TRUE(answer);
        EXPECT_TRUE(answer->empty());
    }
    EXPECT_TRUE(rig.busy());
    EXPECT_EQ(rig.world->live_streams(), 1);
}

TEST(MicCheck, a_held_microphone_refuses_the_check_without_touching_the_run)
{
    LanguageGuard guard;
    CheckRig rig;
    rig.app.state().mic_busy = true;
    for (auto [language, text] : {std::pair {Language::English, "Finish the dictation in progress first."},
                                  std::pair {Language::Chinese, "请先结束正在进行的语音输入"}}) {
        set_ui_language(language);
        auto started = start_mic_check(rig.app, std::nullopt);
        ASSERT_FALSE(started);
        // A Message error is shown as it is, without the "microphone: " that an Audio error gets.
        EXPECT_EQ(started.error().kind(), AppError::Kind::Message);
        EXPECT_EQ(error_message(started.error()), text);
    }
    EXPECT_TRUE(rig.busy());
    // Neither a stream nor a timer exists after the refusals, so the claim is tested before
    // anything is begun.
    EXPECT_EQ(rig.world->builds(), 0);
    EXPECT_EQ(rig.app.pending_timers(), 0u);

    // A running check holds the microphone the same way.
    rig.app.state().mic_busy = false;
    set_ui_language(Language::English);
    ASSERT_TRUE(start_mic_check(rig.app, std::nullopt));
    EXPECT_EQ(error_message(start_mic_check(rig.app, std::nullopt).error()), "Finish the dictation in progress first.");
    EXPECT_TRUE(stop_mic_check(rig.app, false));
}

TEST(MicCheck, the_check_ends_itself_after_thirty_seconds)
{
    CheckRig rig;
    ASSERT_TRUE(start_mic_check(rig.app, std::nullopt));
    ASSERT_TRUE(rig.app.wait_idle());
    // One millisecond short of the limit, so that the next step of 1 ms falls exactly on it.
    rig.app.advance(29'999ms);
    EXPECT_TRUE(rig.busy());
    EXPECT_EQ(rig.world->live_streams(), 1);
    rig.app.advance(1ms);
    EXPECT_FALSE(rig.busy());
    EXPECT_EQ(current_mic_check(), 0u);
    EXPECT_EQ(rig.world->live_streams(), 0);
    // 30,000 ms are 500 steps of 60 ms, so the loop has a step due at the very moment of the limit
    // and its closing 0.0 is already out.
    EXPECT_EQ(rig.levels().back(), 0.0f);
    EXPECT_EQ(rig.app.pending_timers(), 0u);
    // A stop that comes after the limit finds no check and gets no bytes, even with keep: the
    // recording went with the check.
    auto answer = stop_mic_check(rig.app, true);
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->empty());
}

TEST(MicCheck, an_earlier_checks_timers_leave_a_newer_check_alone)
{
    CheckRig rig;
    ASSERT_TRUE(start_mic_check(rig.app, std::nullopt));
    auto first = current_mic_check();
    ASSERT_TRUE(rig.app.wait_idle());
    // Puts the two checks 10 s apart: the first one's limit is due at 30 s on this clock, the
    // second one's at 40 s.
    rig.app.advance(10s);
    ASSERT_TRUE(stop_mic_check(rig.app, false));
    ASSERT_TRUE(start_mic_check(rig.app, std::nullopt));
    auto second = current_mic_check();
    // A new check takes the next number. A timer set for the first check can tell by it that its
    // own check is no longer the current one.
    EXPECT_EQ(second, first + 1);
    ASSERT_TRUE(rig.app.wait_idle());

    rig.app.advance(20s);  // the first check's limit passes
    EXPECT_TRUE(rig.busy());
    EXPECT_EQ(current_mic_check(), second);
    EXPECT_EQ(rig.world->live_streams(), 1);
    // The first check's loop ended with one 0.0; the second's goes on.
    rig.world->deliver(block_of<float>({0.3f}));
    rig.app.advance(60ms);
    EXPECT_EQ(rig.levels().back(), 0.3f);

    // The clock goes from 30.06 s to 40.06 s.
    rig.app.advance(10s);  // the second check's limit
    EXPECT_FALSE(rig.busy());
    EXPECT_EQ(rig.world->live_streams(), 0);
}

TEST(MicCheck, a_capture_that_cannot_start_frees_the_microphone)
{
    LanguageGuard guard;
    set_ui_language(Language::English);
    CheckRig rig;
    rig.world->set_default(std::nullopt);
    auto started = start_mic_check(rig.app, std::nullopt);
    ASSERT_FALSE(started);
    EXPECT_EQ(error_message(started.error()), "microphone: No microphone was found. Connect one, or check that the sound "
                                              "server (PulseAudio or PipeWire) is running.");
    // The failed start gives its claim back; otherwise each later check would be refused as if a
    // dictation were in progress.
    EXPECT_FALSE(rig.busy());
    EXPECT_EQ(current_mic_check(), 0u);
    EXPECT_EQ(rig.app.pending_timers(), 0u);

    // A stale device id records from the default input.
    rig.world->set_default("builtin");
    // That this start succeeds also shows that the failure before it left no claim behind.
    ASSERT_TRUE(start_mic_check(rig.app, "pulse:unplugged"));
    EXPECT_EQ(rig.world->last_opened(), "builtin");
    ASSERT_TRUE(stop_mic_check(rig.app, false));
}

TEST(MicCheck, a_start_that_times_out_does_not_leave_the_microphone_running)
{
    CheckRig rig(300ms);
    rig.world->open_gate.hold();
    auto started = start_mic_check(rig.app, std::nullopt);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().payload(), "the audio thread did not respond");
    // The claim is given up as soon as the start fails, while the audio thread is still held in
    // opening the device.
    EXPECT_FALSE(rig.busy());
    ASSERT_TRUE(rig.world->open_gate.wait_entered());
    rig.world->open_gate.release();
    // The late start opens the device, and the queued cancel closes it again.
    ASSERT_TRUE(eventually([&] { return rig.world->plays() == 1 && rig.world->live_streams() == 0; }));
    EXPECT_FALSE(rig.app.state().input_level->is_capturing());
}

TEST(MicCheck, a_stop_that_fails_still_frees_the_microphone)
{
    CheckRig rig(300ms);
    ASSERT_TRUE(start_mic_check(rig.app, std::nullopt));
    // Stays held to the end of the test; the destructor of the rig opens it.
    rig.world->stop_gate.hold();
    auto answer = stop_mic_check(rig.app, true);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().payload(), "the audio thread did not respond");
    // The recording is lost to the caller, but the error must not keep the claim, or the
    // microphone would stay refused.
    EXPECT_FALSE(rig.busy());
    EXPECT_EQ(current_mic_check(), 0u);
}

TEST(MicCommands, the_page_lists_microphones_and_runs_the_check)
{
    CheckRig rig;

    auto devices = call(rig.app, audio_devices, "audio_devices");
    ASSERT_TRUE(devices);
    EXPECT_EQ(std::get<Json>(*devices).dump(), R"([{"id":"pulse:builtin","name":"Microphone builtin","isDefault":true},)"
                                                R"({"id":"pulse:usb","name":"Microphone usb","isDefault":false}])");

    // A null device means the default input, like std::nullopt in the direct calls.
    auto started = call(rig.app, start_check, "start_mic_check", Json {{"device", nullptr}});
    ASSERT_TRUE(started);
    EXPECT_TRUE(std::get<Json>(*started).is_null());
    rig.world->deliver(block_of(std::vector<float>(1600, 0.2f)));
    auto stopped = call(rig.app, stop_check, "stop_mic_check", Json {{"keep", true}});
    ASSERT_TRUE(stopped);
    // The stop answers raw bytes and not JSON: 44 bytes of header and 1,600 samples of two bytes.
    EXPECT_EQ(std::get<RawBytes>(*stopped).data.size(), 44u + 2 * 1600);
    auto again = call(rig.app, stop_check, "stop_mic_check", Json {{"keep", false}});
    ASSERT_TRUE(again);
    EXPECT_TRUE(std::get<RawBytes>(*again).data.empty());
}

TEST(MicCommands, bad_arguments_are_refused_before_anything_is_claimed)
{
    CheckRig rig;
    auto wrong = call(rig.app, start_check, "start_mic_check", Json {{"device", 5}});
    ASSERT_FALSE(wrong);
    // rfind with position 0 returns 0 only if the message begins with this text; what follows the
    // colon is left open.
    EXPECT_EQ(error_message(wrong.error()).rfind("invalid args `device` for command `start_mic_check`: ", 0), 0u);
    EXPECT_FALSE(rig.busy());
    EXPECT_EQ(rig.world->builds(), 0);

    // An absent key has an error text of its own, apart from that for a value of the wrong type.
    auto missing = call(rig.app, stop_check, "stop_mic_check");
    ASSERT_FALSE(missing);
    EXPECT_EQ(error_message(missing.error()), "command stop_mic_check missing required key keep");
    auto not_bool = call(rig.app, stop_check, "stop_mic_check", Json {{"keep", "yes"}});
    ASSERT_FALSE(not_bool);
    EXPECT_EQ(error_message(not_bool.error()).rfind("invalid args `keep` for command `stop_mic_check`: ", 0), 0u);
}

TEST(MicCommands, a_silent_audio_thread_reaches_the_page_as_a_microphone_error)
{
    LanguageGuard guard;
    CheckRig rig(300ms);
    rig.world->open_gate.hold();
    // This start leads the thread into the held gate and times out after 300 ms; the listings
    // below then queue up behind it.
    ASSERT_FALSE(start_capture(rig.app.state().audio_commands, std::nullopt));  // the thread is now stuck
    for (auto [language, text] : {std::pair {Language::English, "microphone: the audio thread did not respond"},
                                  std::pair {Language::Chinese, "麦克风：the audio thread did not respond"}}) {
        set_ui_language(language);
        auto devices = call(rig.app, audio_devices, "audio_devices");
        ASSERT_FALSE(devices);
        // The page receives the error as a plain JSON string. Its prefix is translated, while the
        // text from the audio layer stays in English.
        EXPECT_EQ(error_to_ipc(std::move(devices).error()), nlohmann::json(text));
    }
    // Without a sender the answer names a stopped thread, where a stalled one is said not to
    // respond.
    rig.app.state().audio_commands.reset();
    set_ui_language(Language::English);
    EXPECT_EQ(error_message(call(rig.app, audio_devices, "audio_devices").error()), "microphone: the audio thread stopped");
}
