// The page's desktop commands through the command table: copying text and images onto the real GTK
// clipboard, their argument errors, and the permission questions answered for X11.
#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <future>
#include <thread>

#include "commands.h"
#include "desktop.h"
#include "gtk_app.h"
#include "language.h"
#include "modifier_key/mod.h"
#include "permissions.h"
#include "platform/linux/gtk_clipboard.h"
#include "platform/linux/xi2_key_listener.h"
#include "platform/linux/xtest_input.h"

namespace qv {

namespace {

using namespace std::chrono_literals;

// Runs command bodies straight from the table against an app with a real GTK main loop. The
// services are the X11 implementations, so each test needs an X display; without one the
// GtkTestApp constructor throws. The app is declared first and so goes last, after the command
// table.
struct Fixture {
    test::GtkTestApp app;
    CommandTable table;
    Fixture()
    {
        set_ui_language(Language::English);
        register_desktop_commands(table);
        auto& services = desktop_services(app);
        services.clipboard = std::make_shared<platform::X11Clipboard>(app);
        services.input = std::make_shared<platform::XTestInputSystem>();
        services.key_listener = std::make_shared<platform::XI2KeyListener>();
        services.decode_image = platform::decode_image;
    }
    // Builds a request whose body is JSON. The name must be one that register_desktop_commands
    // added, because the lookup's result is dereferenced without a check.
    Result<Reply> call(const std::string& name, Json args = Json::object())
    {
        CommandRequest request {name, "main", false, std::move(args), {}, {}};
        return table.find(name)->body(app, request);
    }
    // The raw-bytes form of call(): the JSON arguments stay an empty object, and anything besides
    // the payload, such as the month of save_image, travels in the headers.
    Result<Reply> call_bytes(const std::string& name, std::string bytes, std::map<std::string, std::string> headers = {})
    {
        CommandRequest request {name, "main", true, Json::object(), std::move(bytes), std::move(headers)};
        return table.find(name)->body(app, request);
    }
    // A reply that succeeded turns into "(success)", so a test that expects an error text fails
    // with a readable difference instead of asking a success for its error.
    std::string failure(const Result<Reply>& reply) { return reply ? "(success)" : error_message(reply.error()); }
    Json json(const Result<Reply>& reply) { return std::get<Json>(reply.value()); }
};

// An X server that takes connections and never answers them, as a hung one: a listening socket on an
// unused display number in the abstract namespace, where Xlib looks first. Opening a display on it
// blocks until the server goes.
class SilentXServer {
public:
    SilentXServer()
    {
        // Starting from the process id keeps test processes that run at once from trying the same
        // numbers first: pid 12345 starts at 7345. The loop ends at the first number that can be
        // bound; if none can up to 8999, the display name stays empty and the test has to check
        // for that.
        for (int number = 7000 + getpid() % 1000; number < 9000 && m_socket < 0; ++number) {
            int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            std::string name = "/tmp/.X11-unix/X" + std::to_string(number);
            sockaddr_un address {};
            address.sun_family = AF_UNIX;
            std::copy(name.begin(), name.end(), address.sun_path + 1);  // sun_path[0] == 0: abstract
            // An abstract name is delimited by the length and not by a zero byte. For display 7345
            // the name has 20 characters, so the length is 2 + 1 + 20 = 23. Passing the size of
            // the whole struct would make the trailing zeros part of the name, and a client
            // looking for the display would not find it.
            auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
            // Listening is enough to look hung: the kernel completes connections into the backlog
            // although nobody accepts them, so a client connects and then waits for a setup reply
            // that never comes.
            if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 && listen(fd, 16) == 0) {
                m_socket = fd;
                m_display = ":" + std::to_string(number);
            } else {
                ::close(fd);
            }
        }
    }
    ~SilentXServer() { close(); }
    SilentXServer(const SilentXServer&) = delete;
    SilentXServer& operator=(const SilentXServer&) = delete;

    const std::string& display() const { return m_display; }
    // Goes away: the connections waiting for it fail.
    void close()
    {
        if (m_socket >= 0) ::close(m_socket);
        // Forgetting the descriptor makes a second close harmless. The test closes the server
        // early and the destructor closes again, by which time the number could belong to another
        // file.
        m_socket = -1;
    }

private:
    int m_socket {-1};
    std::string m_display;
};

// DISPLAY names another server while it lives (GTK keeps the display it opened).
class DisplayOverride {
public:
    explicit DisplayOverride(const std::string& display)
    {
        // The old value is copied because the pointer from getenv may no longer be valid once
        // setenv has changed the variable.
        if (const char* old = std::getenv("DISPLAY")) m_old = old;
        setenv("DISPLAY", display.c_str(), 1);
    }
    ~DisplayOverride()
    {
        if (m_old)
            setenv("DISPLAY", m_old->c_str(), 1);
        else
            unsetenv("DISPLAY");
    }
    DisplayOverride(const DisplayOverride&) = delete;
    DisplayOverride& operator=(const DisplayOverride&) = delete;

private:
    // Empty when DISPLAY was not set at all, which the destructor restores by unsetting it; a
    // variable set to an empty text is kept as such.
    std::optional<std::string> m_old;
};

// A 3×2 PNG: red, green, blue / white, black, half-transparent grey.
std::string small_png()
{
    const guchar pixels[] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255,
                             255, 255, 255, 255, 0, 0, 0, 255, 128, 128, 128, 128};
    // Four bytes per pixel and three pixels per row give the row stride of 12. The pixbuf borrows
    // the array without copying it, so the array has to outlive it.
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(pixels, GDK_COLORSPACE_RGB, TRUE, 8, 3, 2, 12, nullptr, nullptr);
    gchar* buffer = nullptr;
    gsize size = 0;
    gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr);
    // PNG data contains zero bytes, so the length has to come from the size and not from a
    // terminator.
    std::string png(buffer, size);
    g_free(buffer);
    g_object_unref(pixbuf);
    return png;
}

}  // namespace

TEST(DesktopCommands, copy_text_puts_one_text_on_the_clipboard)
{
    Fixture f;
    auto reply = f.call("copy_text", {{"text", "copied ✓"}});
    ASSERT_TRUE(reply) << f.failure(reply);
    EXPECT_EQ(f.json(reply), Json(nullptr));
    EXPECT_EQ(*desktop_services(f.app).clipboard->read_text(), "copied ✓");

    // An empty text is a value like any other: it reads back as "" and not as a clipboard without
    // text.
    ASSERT_TRUE(f.call("copy_text", {{"text", ""}}));
    EXPECT_EQ(*desktop_services(f.app).clipboard->read_text(), "");

    EXPECT_EQ(f.failure(f.call_bytes("copy_text", "raw")),
              "command copy_text expected a value for key text but the IPC call used a bytes payload");
    EXPECT_EQ(f.failure(f.call("copy_text")), "command copy_text missing required key text");
}

TEST(DesktopCommands, copy_image_puts_the_decoded_image_on_the_clipboard)
{
    Fixture f;
    auto reply = f.call_bytes("copy_image", small_png());
    ASSERT_TRUE(reply) << f.failure(reply);
    EXPECT_EQ(f.json(reply), Json(nullptr));

    // Read back as another application would ask for it: the clipboard's image.
    int width = 0, height = 0;
    std::string pixels;
    // GTK may only be used from the thread that runs its loop. Capturing the locals by reference
    // works because on_main waits for the task before the test goes on.
    f.app.on_main([&] {
        GdkPixbuf* image = gtk_clipboard_wait_for_image(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
        if (!image) return;
        width = gdk_pixbuf_get_width(image);
        height = gdk_pixbuf_get_height(image);
        // Without an alpha channel the bytes stay empty and the comparison below fails. Twelve
        // bytes are the first row, three opaque pixels of four bytes; the half-transparent pixel
        // is in the second row and is not compared.
        if (gdk_pixbuf_get_n_channels(image) == 4)
            pixels.assign(reinterpret_cast<const char*>(gdk_pixbuf_read_pixels(image)), 12);
        g_object_unref(image);
    });
    EXPECT_EQ(width, 3);
    EXPECT_EQ(height, 2);
    EXPECT_EQ(pixels, std::string("\xff\x00\x00\xff\x00\xff\x00\xff\x00\x00\xff\xff", 12));
    // The image replaces whatever text was there: reading text then succeeds and finds none.
    EXPECT_EQ(*desktop_services(f.app).clipboard->read_text(), std::nullopt);
}

TEST(DesktopCommands, image_commands_refuse_json_and_what_is_not_an_image)
{
    Fixture f;
    // A known text goes on the clipboard first, so that the check after the refused copies can
    // tell an untouched clipboard from an emptied one.
    ASSERT_TRUE(f.call("copy_text", {{"text", "kept"}}));
    EXPECT_EQ(f.failure(f.call("copy_image", {{"bytes", "x"}})), "expected the image as raw bytes");
    EXPECT_EQ(f.failure(f.call("save_image")), "expected the image as raw bytes");
    auto garbage = f.failure(f.call_bytes("copy_image", "definitely not a png"));
    // Only the beginning is compared, since what follows is the decoder's own wording.
    EXPECT_EQ(garbage.rfind("could not read the image: failed to process image: ", 0), 0u) << garbage;
    EXPECT_EQ(*desktop_services(f.app).clipboard->read_text(), "kept") << "the clipboard is unchanged";
    EXPECT_EQ(f.failure(f.call_bytes("save_image", small_png(), {{"month", "2025/07"}})),
              "expected the month as YYYY-MM");
    // A missing month header is refused with the same message as a malformed one.
    EXPECT_EQ(f.failure(f.call_bytes("save_image", small_png())), "expected the month as YYYY-MM");
}

TEST(DesktopCommands, permissions_are_granted_where_xtest_and_xinput2_work)
{
    Fixture f;
    auto granted = f.call("accessibility_granted");
    ASSERT_TRUE(granted);
    EXPECT_EQ(f.json(granted), Json(true));
    auto asked = f.call("request_accessibility");
    ASSERT_TRUE(asked);
    EXPECT_EQ(f.json(asked), Json(true));
    EXPECT_EQ(f.json(f.call("request_input_monitoring")), Json(true));
    EXPECT_EQ(f.json(f.call("globe_key_taken")), Json(true)) << "Fn never reaches X11";
    // This question is asked the other way round: false means that access is there.
    EXPECT_EQ(f.json(f.call("input_monitoring_missing")), Json(false));
}

TEST(DesktopCommands, accessibility_is_false_without_xtest_or_a_main_thread_in_time)
{
    Fixture f;
    desktop_services(f.app).input.reset();
    EXPECT_EQ(f.json(f.call("accessibility_granted")), Json(false));
    EXPECT_EQ(f.json(f.call("request_accessibility")), Json(false));

    desktop_services(f.app).input = std::make_shared<platform::XTestInputSystem>();
    // The main thread is busy for longer than the probe waits.
    std::promise<void> release;
    // The task is held in a std::function, which needs a copyable callable. A plain future can
    // only be moved, so the lambda captures a shared one.
    auto busy = release.get_future().share();
    ASSERT_TRUE(f.app.dispatch_to_main_thread([busy] { busy.wait(); }));
    EXPECT_FALSE(check_accessibility(f.app, 300ms));
    // The main thread must be let go before the test ends, because the fixture's destructor waits
    // for the loop to become idle. With the loop free again the same probe succeeds.
    release.set_value();
    EXPECT_TRUE(check_accessibility(f.app));
}

// The Input Monitoring questions run on the main thread: an X server that never answers the key
// listener's probe must not hold them up past the probe's limit, and reads as no access.
TEST(DesktopCommands, input_monitoring_reads_as_missing_when_the_x_server_does_not_answer)
{
    Fixture f;
    SilentXServer server;
    ASSERT_FALSE(server.display().empty()) << "no display number was free";
    // Set after the fixture has started GTK, so the clipboard stays on the real display and only
    // connections opened from here on reach the silent server.
    DisplayOverride display(server.display());
    auto keys = std::make_shared<platform::XI2KeyListener>(300ms);
    desktop_services(f.app).key_listener = keys;
    // The single-key listener is shared by the whole process, so its key is cleared again at the
    // end of the test.
    single_key_listener().configure(SingleKey::ControlRight, false);

    struct Answers {
        Json request, missing;
        bool started;
    };
    std::promise<Answers> answered;
    auto answers = answered.get_future();
    // The questions run on a thread of their own so that the test can give up on them after 60 s.
    // Inside the braces they are evaluated from left to right: the listener is started only after
    // both have been answered.
    std::thread asker([&] {
        Answers a {f.json(f.call("request_input_monitoring")), f.json(f.call("input_monitoring_missing")),
                   keys->start([](const platform::RawInput&) {})};
        answered.set_value(std::move(a));
    });
    bool in_time = answers.wait_for(60s) == std::future_status::ready;
    // The server is still silent when the answers come; going away lets a probe that still waits end.
    server.close();
    asker.join();
    // Checked only after the join: an assertion that returned earlier would destroy a joinable
    // thread, which terminates the process.
    ASSERT_TRUE(in_time) << "the questions waited for the silent X server";
    auto got = answers.get();
    EXPECT_EQ(got.request, Json(false));
    EXPECT_EQ(got.missing, Json(true));
    EXPECT_FALSE(got.started) << "a listener started without raw key events";
    single_key_listener().configure(std::nullopt, false);
}

TEST(DesktopCommands, the_pages_key_events_and_capture_commands)
{
    Fixture f;
    EXPECT_EQ(f.failure(f.call("single_key_from_window", {{"code", "AltRight"}})),
              "command single_key_from_window missing required key down");
    // A press followed by a release takes the process-wide key machine from Idle to Pressed and
    // back to Idle, the way the window's own key events drive it.
    ASSERT_TRUE(f.call("single_key_from_window", {{"code", "AltRight"}, {"down", true}}));
    EXPECT_EQ(single_key_listener().machine().state().phase, SingleKeyPhase::Pressed);
    ASSERT_TRUE(f.call("single_key_from_window", {{"code", "AltRight"}, {"down", false}}));
    EXPECT_EQ(single_key_listener().machine().state().phase, SingleKeyPhase::Idle);

    ASSERT_TRUE(f.call("suspend_shortcuts"));
    EXPECT_TRUE(single_key_listener().machine().config().capture);
    // This app has no database: the settings cannot be read, and capture mode stays on.
    EXPECT_EQ(f.failure(f.call("resume_shortcuts")), "database error: The database is not open.");
    EXPECT_TRUE(single_key_listener().machine().config().capture);
}

}  // namespace qv
