// Delivery at the cursor over fakes of the clipboard and the keystroke facility: the order of its
// steps, what is restored and when, and every failure's text.
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <future>
#include <utility>

#include "desktop.h"
#include "language.h"
#include "paste.h"
#include "support/fake_app.h"
#include "support/language_guard.h"

namespace qv {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// One timeline for the clipboard and the keystroke fakes, so that a test can compare the order of
// steps across both. It is locked because a paste may be running on another thread than the one
// that reads the entries.
struct Journal {
    std::mutex mutex;
    std::vector<std::pair<std::string, Clock::time_point>> entries;
    void add(std::string what)
    {
        std::lock_guard lock(mutex);
        entries.emplace_back(std::move(what), Clock::now());
    }
    std::vector<std::string> names()
    {
        std::lock_guard lock(mutex);
        std::vector<std::string> out;
        for (auto& e : entries) out.push_back(e.first);
        return out;
    }
    // The time of the first entry with that text. One that is missing gives the clock's epoch,
    // which would make a comparison of times meaningless, so tests compare the names first.
    Clock::time_point at(const std::string& what)
    {
        std::lock_guard lock(mutex);
        for (auto& e : entries)
            if (e.first == what) return e.second;
        return {};
    }
};

class FakeClipboard : public platform::Clipboard {
public:
    explicit FakeClipboard(Journal& journal) : m_journal(journal) {}
    std::optional<std::string> text;
    std::optional<std::string> primary;  // the primary selection
    bool readable {true};
    bool writable {true};

    Result<std::optional<std::string>> read_text(platform::Selection selection) override
    {
        // Reads leave no entry in the journal, whether they succeed or fail; the expected lists
        // show writes and keystrokes only.
        if (!readable) return AppError::output("could not reach the clipboard: gone");
        return selection == platform::Selection::Primary ? primary : text;
    }
    Result<void> write_text(std::string_view t, platform::Selection selection) override
    {
        bool to_primary = selection == platform::Selection::Primary;
        // Recorded before the refusal is decided, so that an attempted write shows up as well.
        m_journal.add((to_primary ? "write-primary:" : "write:") + std::string(t));
        auto& held = to_primary ? primary : text;
        if (!writable) {
            // A refused write also loses what the selection held before.
            held.reset();
            return AppError::output("could not copy to the clipboard: refused");
        }
        held = std::string(t);
        return {};
    }
    Result<void> write_image(const platform::Image&) override { return {}; }

private:
    Journal& m_journal;
};

// The error text each step reports. An empty text lets the step succeed.
struct Failures {
    std::string simulator, press, click, release;
};

class FakeSimulator : public platform::InputSimulator {
public:
    FakeSimulator(Journal& j, const Failures& f) : m_journal(j), m_failures(f) {}
    // Shows when the paste lets go of its simulator, which the tests expect after the last key is
    // released and before the earlier text is written back.
    ~FakeSimulator() override { m_journal.add("drop"); }
    std::string press(platform::ModifierKey key) override
    {
        m_journal.add(std::string("press:") + name(key));
        return m_failures.press;
    }
    std::string release(platform::ModifierKey key) override
    {
        m_journal.add(std::string("release:") + name(key));
        return m_failures.release;
    }
    std::string click(char c) override
    {
        m_journal.add(std::string("click:") + c);
        return m_failures.click;
    }
    // Whatever named key is clicked is recorded as Insert, the one the expected lists use.
    std::string click(platform::NamedKey) override
    {
        m_journal.add("click:Insert");
        return m_failures.click;
    }

private:
    static const char* name(platform::ModifierKey key) { return key == platform::ModifierKey::Control ? "ctrl" : "shift"; }
    Journal& m_journal;
    // Refers to the texts in FakeInput, so a simulator must not outlive the input system that made
    // it.
    const Failures& m_failures;
};

class FakeInput : public platform::InputSystem {
public:
    FakeInput(Journal& j) : m_journal(j) {}
    Failures failures;
    std::vector<std::string> wm_class {"gedit", "Gedit"};
    std::vector<platform::AccessPrompt> prompts;

    platform::SimulatorOrError new_simulator(platform::AccessPrompt prompt) override
    {
        // Recorded before the failure check: an attempt that gets no simulator counts as a prompt
        // too.
        prompts.push_back(prompt);
        if (!failures.simulator.empty()) return {nullptr, failures.simulator};
        return {std::make_unique<FakeSimulator>(m_journal, failures), {}};
    }
    std::vector<std::string> focused_window_class() override { return wm_class; }

private:
    Journal& m_journal;
};

// An app whose main thread is busy: hand-offs wait in a queue until released.
class BusyMainApp : public test::FakeApp {
public:
    std::atomic<bool> refuse {false};
    Result<void> dispatch_to_main_thread(std::function<void()> task) override
    {
        if (refuse) return AppError::shell("event loop closed");
        std::lock_guard lock(m_queue_mutex);
        m_queued.push_back(std::move(task));
        return {};
    }
    std::deque<std::function<void()>> take_queued()
    {
        std::lock_guard lock(m_queue_mutex);
        // The queue is moved out under the lock, so the caller can run the tasks or drop them
        // without holding it, and a task may hand over new work.
        return std::exchange(m_queued, {});
    }

private:
    std::mutex m_queue_mutex;
    std::deque<std::function<void()>> m_queued;
};

// The parameter lets a test put in an app with other main-thread behaviour; a plain Fixture uses
// FakeApp.
template <class AppType = test::FakeApp>
struct Fixture {
    AppType app;
    // Declared before the two fakes, which keep a reference to it: members are built in this order
    // and destroyed in reverse.
    Journal journal;
    std::shared_ptr<FakeClipboard> clipboard = std::make_shared<FakeClipboard>(journal);
    std::shared_ptr<FakeInput> input = std::make_shared<FakeInput>(journal);
    Fixture()
    {
        set_ui_language(Language::English);
        desktop_services(app).clipboard = clipboard;
        desktop_services(app).input = input;
    }
};

using Names = std::vector<std::string>;

}  // namespace

TEST(Paste, writes_waits_pastes_and_restores_the_earlier_text)
{
    Fixture f;
    f.clipboard->text = "earlier";
    ASSERT_TRUE(paste_text(f.app, "dictated"));
    EXPECT_EQ(f.journal.names(),
              (Names {"write:dictated", "press:ctrl", "click:v", "release:ctrl", "drop", "write:earlier"}));
    EXPECT_EQ(f.clipboard->text, "earlier");
    EXPECT_EQ(f.input->prompts, std::vector<platform::AccessPrompt> {platform::AccessPrompt::Ask});
    // Only lower bounds are checked, since a loaded machine may take longer. The first pause lies
    // between the write and the chord. The second gives the target time to fetch the text, because
    // an X client asks for it only after the key arrives and would otherwise get the earlier one.
    EXPECT_GE(f.journal.at("press:ctrl") - f.journal.at("write:dictated"), 60ms);
    EXPECT_GE(f.journal.at("write:earlier") - f.journal.at("release:ctrl"), 180ms);
}

TEST(Paste, without_an_earlier_text_nothing_is_restored)
{
    // Two ways to have no earlier text: a clipboard that holds none, and one that cannot be read.
    // Neither fails the paste, and neither leads to a second write.
    for (bool readable : {true, false}) {
        Fixture f;
        f.clipboard->readable = readable;
        ASSERT_TRUE(paste_text(f.app, ""));
        EXPECT_EQ(f.journal.names(), (Names {"write:", "press:ctrl", "click:v", "release:ctrl", "drop"}));
        EXPECT_EQ(f.clipboard->text, "") << "an empty text is still written and pasted";
    }
}

TEST(Paste, a_terminal_gets_control_shift_v)
{
    Fixture f;
    f.input->wm_class = {"gnome-terminal-server", "Gnome-terminal"};
    ASSERT_TRUE(paste_text(f.app, "ls"));
    // The modifiers are nested: Shift goes down last and comes up first, so Control is held around
    // the whole chord.
    EXPECT_EQ(f.journal.names(),
              (Names {"write:ls", "press:ctrl", "press:shift", "click:v", "release:shift", "release:ctrl", "drop"}));
}

TEST(Paste, the_xterm_family_gets_the_primary_selection_and_shift_insert)
{
    for (std::vector<std::string> wm_class :
         {std::vector<std::string> {"xterm", "XTerm"}, {"xterm", "UXTerm"}, {"urxvt", "URxvt"}}) {
        Fixture f;
        f.input->wm_class = wm_class;
        // The two selections start with different texts, so a mix-up between them would show both
        // in the journal and in what is left at the end.
        f.clipboard->text = "copied by the user";
        f.clipboard->primary = "selected earlier";
        ASSERT_TRUE(paste_text(f.app, "ls"));
        EXPECT_EQ(f.journal.names(), (Names {"write-primary:ls", "press:shift", "click:Insert", "release:shift", "drop",
                                             "write-primary:selected earlier"}))
            << wm_class[1];
        EXPECT_EQ(f.clipboard->primary, "selected earlier");
        EXPECT_EQ(f.clipboard->text, "copied by the user") << "the clipboard is not touched";
    }

    // A failed Shift+Insert leaves the text in the primary selection, where a middle click pastes it.
    Fixture f;
    f.input->wm_class = {"xterm", "XTerm"};
    f.input->failures.click = "simulating input failed: (refused)";
    f.clipboard->primary = "selected earlier";
    auto done = paste_text(f.app, "ls");
    ASSERT_FALSE(done);
    EXPECT_EQ(error_message(done.error()), "could not send the keystroke: simulating input failed: (refused)");
    // The restore is skipped after a failure, so the dictated text is still there and not the one
    // selected earlier.
    EXPECT_EQ(f.clipboard->primary, "ls");
}

TEST(Paste, keystroke_failures_are_reported_in_the_interface_language_and_control_is_always_released)
{
    struct Case {
        Failures failures;
        const char* message;
        const char* message_zh;
        Names keys;
    };
    // The texts stand in the order simulator, press, click, release. A failed press ends the chord
    // with no release, while a failed click is still followed by one. When click and release both
    // fail, the click is what gets reported. Without a simulator no key is sent at all.
    const Case cases[] = {
        {{"", "", "simulating input failed: (refused)", ""}, "could not send the keystroke: simulating input failed: (refused)",
         "无法发送按键：simulating input failed: (refused)", {"press:ctrl", "click:v", "release:ctrl"}},
        {{"", "simulating input failed: (p)", "", ""}, "could not press the modifier key: simulating input failed: (p)",
         "无法按下修饰键：simulating input failed: (p)", {"press:ctrl"}},
        {{"", "", "", "simulating input failed: (r)"}, "could not release the modifier key: simulating input failed: (r)",
         "无法松开修饰键：simulating input failed: (r)", {"press:ctrl", "click:v", "release:ctrl"}},
        {{"", "", "click broke", "release broke"}, "could not send the keystroke: click broke", "无法发送按键：click broke",
         {"press:ctrl", "click:v", "release:ctrl"}},
        {{"the X server has no XTest extension", "", "", ""},
         "Quorvane cannot simulate keystrokes: the X server has no XTest extension. Pasting needs an X11 session (or "
         "XWayland) whose X server offers the XTest extension; until then the text stays on the clipboard.",
         "言舟无法模拟按键（the X server has no XTest extension）。粘贴需要 X11 会话（或 XWayland），且 X 服务器支持 "
         "XTest 扩展；在此之前，文字会留在剪贴板里",
         {}},
    };
    test::LanguageGuard guard;
    for (auto language : {Language::English, Language::Chinese}) {
        for (const auto& c : cases) {
            const char* message = language == Language::Chinese ? c.message_zh : c.message;
            Fixture f;  // the app starts in English
            // Has to follow the fixture, whose constructor sets English again.
            set_ui_language(language);
            f.clipboard->text = "earlier";
            f.input->failures = c.failures;
            auto done = paste_text(f.app, "dictated");
            ASSERT_FALSE(done) << message;
            EXPECT_EQ(done.error().kind(), AppError::Kind::Output);
            EXPECT_EQ(error_message(done.error()), message);
            Names keys;
            // Keeps the keystrokes and leaves out entries such as "write:dictated" and "drop",
            // which are not what the cases list.
            for (auto& n : f.journal.names())
                if (n.rfind("press", 0) == 0 || n.rfind("click", 0) == 0 || n.rfind("release", 0) == 0) keys.push_back(n);
            EXPECT_EQ(keys, c.keys) << message;
            EXPECT_EQ(f.clipboard->text, "dictated") << "a failed paste leaves the dictated text: " << message;
        }
    }
}

TEST(Paste, the_permission_message_follows_the_interface_language)
{
    Fixture f;
    f.input->failures.simulator = "the X server has no XTest extension";
    set_ui_language(Language::Chinese);
    auto done = paste_text(f.app, "x");
    // English comes back before the assertions, so one that returns early does not leave Chinese
    // to the next test. The message checked below is Chinese all the same: its text was settled
    // when the paste failed.
    set_ui_language(Language::English);
    ASSERT_FALSE(done);
    EXPECT_EQ(error_message(done.error()),
              "言舟无法模拟按键（the X server has no XTest extension）。粘贴需要 X11 会话（或 XWayland），且 X 服务器支持 "
              "XTest 扩展；在此之前，文字会留在剪贴板里");
}

TEST(Paste, a_refused_write_sends_no_keystroke)
{
    Fixture f;
    f.clipboard->text = "earlier";
    f.clipboard->writable = false;
    auto done = paste_text(f.app, "dictated");
    ASSERT_FALSE(done);
    EXPECT_EQ(error_message(done.error()), "could not copy to the clipboard: refused");
    // The refused write is the only step. No "drop" follows, so no simulator was made, and the
    // earlier text is not written back either.
    EXPECT_EQ(f.journal.names(), Names {"write:dictated"});
}

TEST(Paste, without_a_clipboard_the_paste_fails_with_the_clipboard_text)
{
    Fixture f;
    // With no clipboard service at all, the paste reports the same kind of message as for a
    // clipboard that cannot be reached, and so does a plain text write, here in Chinese.
    desktop_services(f.app).clipboard.reset();
    auto done = paste_text(f.app, "dictated");
    ASSERT_FALSE(done);
    EXPECT_EQ(error_message(done.error()),
              "could not reach the clipboard: The selected clipboard is not supported with the current system configuration.");
    set_ui_language(Language::Chinese);
    EXPECT_EQ(error_message(write_clipboard_text(f.app, "x").error()),
              "无法访问剪贴板：The selected clipboard is not supported with the current system configuration.");
    set_ui_language(Language::English);
}

TEST(Paste, a_busy_main_thread_fails_the_paste_and_pastes_later)
{
    Fixture<BusyMainApp> f;
    f.clipboard->text = "earlier";
    PasteTimings timings;
    // Kept short because the queue is not served during the call, so this paste has to run into
    // the limit.
    timings.answer_limit = 300ms;
    auto done = paste_text(f.app, "dictated", timings);
    ASSERT_FALSE(done);
    EXPECT_EQ(error_message(done.error()), "the main thread did not answer in time");
    // The dictated text stays, since the chord is still waiting in the queue and would otherwise
    // paste the earlier one.
    EXPECT_EQ(f.clipboard->text, "dictated");
    auto late = f.app.take_queued();
    ASSERT_EQ(late.size(), 1u);
    late.front()();  // the main thread gets to it after all: the chord is still sent
    // The late chord is not followed by a restore: the paste that would have done it has already
    // returned with its error.
    EXPECT_EQ(f.journal.names(), (Names {"write:dictated", "press:ctrl", "click:v", "release:ctrl", "drop"}));

    // Long enough that the next paste does not simply time out while its task is being taken from
    // the queue.
    timings.answer_limit = 30s;
    // The paste blocks until its task is run or dropped, so it needs another thread while this one
    // plays the main thread.
    auto dropped = std::async(std::launch::async, [&] { return paste_text(f.app, "again", timings); });
    auto deadline = Clock::now() + 30s;
    std::deque<std::function<void()>> handed;
    // Polls because the task appears at some point after the other thread has started. The
    // deadline keeps a paste that never hands anything over from hanging the test.
    while (handed.empty() && Clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
        handed = f.app.take_queued();
    }
    ASSERT_EQ(handed.size(), 1u);
    // Destroying the task is what ends the wait, and the caller gets the same message as for a
    // timeout.
    handed.clear();  // the task is dropped unrun: the paste stops waiting at once
    auto outcome = dropped.get();
    ASSERT_FALSE(outcome);
    EXPECT_EQ(error_message(outcome.error()), "the main thread did not answer in time");

    // A refused hand-off is a different failure from a late answer: nothing was queued, so the
    // message carries the app's own reason.
    f.app.refuse = true;
    auto refused = paste_text(f.app, "dictated", timings);
    ASSERT_FALSE(refused);
    EXPECT_EQ(error_message(refused.error()), "could not reach the main thread: event loop closed");

    test::LanguageGuard guard;
    set_ui_language(Language::Chinese);
    auto refused_zh = paste_text(f.app, "dictated", timings);
    ASSERT_FALSE(refused_zh);
    EXPECT_EQ(error_message(refused_zh.error()), "无法联系主线程：event loop closed");
    f.app.refuse = false;
    timings.answer_limit = 300ms;
    auto late_zh = paste_text(f.app, "dictated", timings);
    ASSERT_FALSE(late_zh);
    EXPECT_EQ(error_message(late_zh.error()), "主线程没有及时响应");
    // Runs the task the timed-out paste left behind while the fixture and its fakes still exist.
    for (auto& task : f.app.take_queued()) task();
}

TEST(Paste, terminal_classes)
{
    // The class is the pair an X window sets, instance name first. The last case shows that
    // "terminal" somewhere in the instance name does not make a window a terminal, and a window
    // without a class is not one either.
    const std::pair<std::vector<std::string>, bool> cases[] = {
        {{"gnome-terminal-server", "Gnome-terminal"}, true}, {{"xterm", "XTerm"}, true},
        {{"kitty", "kitty"}, true}, {{"Alacritty", "Alacritty"}, true}, {{"konsole", "konsole"}, true},
        {{"org.wezfurlong.wezterm", "org.wezfurlong.wezterm"}, true}, {{"urxvt", "URxvt"}, true},
        {{"gedit", "Gedit"}, false}, {{"firefox", "Firefox"}, false}, {{"code", "Code"}, false},
        {{}, false}, {{"terminal-notes", "Notes"}, false},
    };
    // The label guards against the empty list, which has no element to print.
    for (const auto& [wm_class, terminal] : cases)
        EXPECT_EQ(is_terminal_class(wm_class), terminal) << (wm_class.empty() ? "(none)" : wm_class[0]);
}

TEST(Paste, each_window_gets_the_chord_it_pastes_with)
{
    // The xterm and urxvt windows count as terminals above but need Shift+Insert, so being a
    // terminal alone does not decide the chord. UXTerm differs from xterm only in its second name.
    // "myxterm-notes" merely contains a known name and gets the ordinary Ctrl+V, as does a window
    // without a class.
    const std::pair<std::vector<std::string>, PasteRoute> cases[] = {
        {{"gedit", "Gedit"}, PasteRoute::ControlV},
        {{}, PasteRoute::ControlV},
        {{"gnome-terminal-server", "Gnome-terminal"}, PasteRoute::ControlShiftV},
        {{"kitty", "kitty"}, PasteRoute::ControlShiftV},
        {{"st-256color", "st-256color"}, PasteRoute::ControlShiftV},
        {{"xterm", "XTerm"}, PasteRoute::ShiftInsert},
        {{"xterm", "UXTerm"}, PasteRoute::ShiftInsert},
        {{"urxvt", "URxvt"}, PasteRoute::ShiftInsert},
        {{"myxterm-notes", "Notes"}, PasteRoute::ControlV},
    };
    for (const auto& [wm_class, route] : cases)
        EXPECT_EQ(paste_route(wm_class), route) << (wm_class.empty() ? "(none)" : wm_class[0]);
}

}  // namespace qv
