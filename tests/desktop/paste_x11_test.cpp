// Delivery at the cursor for real: the GTK clipboard of this process, XTest keystrokes, and another X
// client with a focused text entry (tests/desktop/paste_target.cpp) that owns the earlier clipboard text.
#include <gtest/gtest.h>

#include <algorithm>

#include "desktop.h"
#include "gtk_app.h"
#include "language.h"
#include "paste.h"
#include "platform/linux/gtk_clipboard.h"
#include "platform/linux/x11_util.h"
#include "platform/linux/xtest_input.h"
#include "support/eventually.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/x11_windows.h"

// X11 last: its macros clash with names above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace qv {

namespace {

using namespace std::chrono_literals;

// The tests here share this setup: a real X11 clipboard and real XTest keystrokes are put into the
// app's services, so paste_text works through the X server on a window of another process. A test
// builds it first, then starts the window that gets the focus, calls paste_text, and last reads
// back what the window printed, the clipboard and the key state.
struct Desktop {
    test::GtkTestApp app;
    Desktop()
    {
        set_ui_language(Language::English);
        desktop_services(app).clipboard = std::make_shared<platform::X11Clipboard>(app);
        desktop_services(app).input = std::make_shared<platform::XTestInputSystem>();
    }
    // A failed read and a clipboard without text both come back as nullopt, so a test that expects
    // nullopt cannot tell the two apart.
    std::optional<std::string> clipboard_text()
    {
        auto text = desktop_services(app).clipboard->read_text();
        return text ? *text : std::nullopt;
    }
};

// Returns only after the child has printed "ready", so keys sent afterwards have a window to go
// to. Null means that line did not come, and the child is then destroyed with its unique_ptr;
// callers check for null before pasting.
std::unique_ptr<test::Child> start_target(std::vector<std::string> args)
{
    args.insert(args.begin(), QV_PASTE_TARGET);
    auto child = std::make_unique<test::Child>(args);
    if (!child->wait_for_line("ready")) return nullptr;
    return child;
}

// Whether the target printed `line` (key lines come before the text they caused).
bool printed(const test::Child& child, const std::string& line)
{
    const auto& lines = child.lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The server answers with one bit per keycode, 32 bytes for 256 codes: the byte is code / 8 and
// the bit is code % 8. Keycode 37, for example, is bit 5 of byte 4. Keys pressed through XTest
// count as down here too.
bool key_is_down(Display* display, KeySym keysym)
{
    char keys[32];
    XQueryKeymap(display, keys);
    KeyCode code = XKeysymToKeycode(display, keysym);
    return keys[code / 8] & (1 << (code % 8));
}

}  // namespace

TEST(PasteX11, the_text_arrives_in_the_focused_entry_and_the_earlier_text_comes_back)
{
    Desktop desktop;
    auto target = start_target({"--clipboard", "earlier text"});
    ASSERT_TRUE(target) << "the target window never got the focus";
    // Checked before the paste, so that finding the same text again at the end shows it was put
    // back.
    ASSERT_EQ(desktop.clipboard_text(), "earlier text") << "the other client's clipboard is readable";

    ASSERT_TRUE(paste_text(desktop.app, "dictated words, ünïcödé 你好"));
    EXPECT_TRUE(target->wait_for_line("text:dictated words, ünïcödé 你好"));
    // Only looks at lines collected so far, so it has to follow the wait for the text line, which
    // the target prints after the key line.
    EXPECT_TRUE(printed(*target, "key:v:4")) << "Ctrl+V, nothing else held";
    EXPECT_EQ(desktop.clipboard_text(), "earlier text");

    auto display = platform::x11::open_display();
    EXPECT_FALSE(key_is_down(display.get(), XK_Control_L)) << "Control is released after the paste";
}

TEST(PasteX11, a_modifier_the_user_still_holds_does_not_change_the_chord)
{
    Desktop desktop;
    auto target = start_target({});
    ASSERT_TRUE(target);
    auto display = platform::x11::open_display();
    // The Alt of Alt+Space, still down when the text arrives.
    XTestFakeKeyEvent(display.get(), XKeysymToKeycode(display.get(), XK_Alt_L), True, CurrentTime);
    // Waits until the server has handled the fake Alt press. Without it the request could still
    // sit in this connection's buffer while the paste already sends its keys.
    XSync(display.get(), False);
    ASSERT_TRUE(key_is_down(display.get(), XK_Alt_L));

    ASSERT_TRUE(paste_text(desktop.app, "held alt"));
    EXPECT_TRUE(target->wait_for_line("text:held alt"));
    EXPECT_FALSE(key_is_down(display.get(), XK_Control_L));
    // The target was started without clipboard text, so this test has no earlier text for the
    // paste to bring back.
    EXPECT_EQ(desktop.clipboard_text(), "held alt") << "nothing earlier to restore: the text stays";
}

TEST(PasteX11, a_terminal_window_gets_control_shift_v)
{
    Desktop desktop;
    auto target = start_target({"--class", "kitty"});
    ASSERT_TRUE(target);
    std::vector<std::string> wm_class;
    // The lambda fills a local by reference and the next line reads it, so this relies on on_main
    // returning only after the lambda has run.
    desktop.app.on_main([&] { wm_class = desktop_services(desktop.app).input->focused_window_class(); });
    ASSERT_FALSE(wm_class.empty());
    EXPECT_EQ(wm_class[0], "kitty");

    ASSERT_TRUE(paste_text(desktop.app, "echo"));
    // The number is the X11 modifier state: Control is 4 and Shift is 1, so both together give 5,
    // and plain Ctrl+V would show as 4.
    EXPECT_TRUE(target->wait_for_line("key:v:5")) << "Control and Shift with v";
    EXPECT_FALSE(printed(*target, "key:v:4"));
}

// A real xterm in its default configuration, running a reader that copies every byte the terminal
// receives to a file (raw mode: no echo, no line editing, control characters kept).
TEST(PasteX11, an_xterm_gets_the_text_through_the_primary_selection_which_is_put_back)
{
    Desktop desktop;
    auto& clipboard = *desktop_services(desktop.app).clipboard;
    ASSERT_TRUE(clipboard.write_text("copied by the user"));
    // The two selections get different texts, so the checks at the end can tell which one the
    // paste borrowed and which it left alone.
    ASSERT_TRUE(clipboard.write_text("selected earlier", platform::Selection::Primary));

    test::TempDir dir;
    auto ready = dir / "ready", received = dir / "received";
    // The && chain creates the ready file only once stty has succeeded, so seeing the file means
    // the terminal is in raw mode. Bytes that arrive before cat starts wait in the terminal's
    // input queue.
    std::string reader = "stty raw -echo && : >'" + ready.string() + "' && exec cat >'" + received.string() + "'";
    test::Child xterm({"/usr/bin/xterm", "-T", "qv-xterm-target", "-e", "/bin/sh", "-c", reader});
    ASSERT_TRUE(test::eventually([&] { return std::filesystem::exists(ready); })) << "the reader never started";

    // No window manager: the test gives the terminal the keyboard focus, as one would.
    test::X11Windows windows;
    std::optional<test::TopWindow> shown;
    // X refuses to focus a window that is not viewable (BadMatch), so finding the title is not
    // enough.
    ASSERT_TRUE(test::eventually([&] {
        shown = windows.titled("qv-xterm-target");
        return shown && shown->viewable;
    }));
    auto display = platform::x11::open_display();
    XSetInputFocus(display.get(), shown->id, RevertToParent, CurrentTime);
    XSync(display.get(), False);
    std::vector<std::string> wm_class;
    // Waits until the input service itself reports xterm as focused, because the paste must meet
    // that window. The class list may be empty meanwhile, hence the check before element 0.
    ASSERT_TRUE(test::eventually([&] {
        wm_class = desktop_services(desktop.app).input->focused_window_class();
        return !wm_class.empty() && wm_class[0] == "xterm";
    }));

    ASSERT_TRUE(paste_text(desktop.app, "echo dictated into xterm"));
    // Raw mode keeps control characters, so exact equality also shows that no stray Ctrl+V byte or
    // other extra input reached the terminal.
    EXPECT_TRUE(test::eventually([&] { return test::read_file(received) == "echo dictated into xterm"; }))
        << "the terminal received \"" << test::read_file(received) << "\"";
    EXPECT_EQ(*clipboard.read_text(platform::Selection::Primary), "selected earlier") << "the selection is put back";
    EXPECT_EQ(desktop.clipboard_text(), "copied by the user") << "the clipboard is not touched";
    // Shift is checked instead of Control because xterm's default binding for inserting the
    // primary selection is Shift+Insert.
    EXPECT_FALSE(key_is_down(display.get(), XK_Shift_L));
}

TEST(PasteX11, copied_text_and_images_land_on_the_clipboard)
{
    Desktop desktop;
    auto& clipboard = *desktop_services(desktop.app).clipboard;
    ASSERT_TRUE(clipboard.write_text(""));
    EXPECT_EQ(desktop.clipboard_text(), "") << "an empty text is one empty string";

    // Two pixels of four bytes each make 8 bytes. The length is given explicitly because the data
    // contains zero bytes; without it the string would end after the first byte.
    platform::Image image {2, 1, std::string("\xff\x00\x00\xff\x00\x00\xff\x80", 8)};
    ASSERT_TRUE(clipboard.write_image(image));
    EXPECT_EQ(desktop.clipboard_text(), std::nullopt) << "the text is replaced";
}

}  // namespace qv
