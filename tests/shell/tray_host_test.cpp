// The real tray icon in a system tray (trayer, an XEmbed tray on the test's private display): it is
// embedded under its name, and building it prints no GTK or GDK complaint.
#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <csignal>
#include <optional>
#include <string>
#include <sys/wait.h>

#include "language.h"
#include "shell/tray_gtk.h"
#include "support/fake_app.h"
#include "support/temp_dir.h"
#include "tray.h"
#include "web_harness.h"

// Last: Xlib's macros (Status, None, ...) would clash with names above.
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <gdk/gdkx.h>

namespace {

using qv::test::pump_until;

// GLib's complaints of one domain while it lives (g_return_if_fail and the like come through g_log).
class Complaints {
public:
    explicit Complaints(const char* domain) : m_domain(domain)
    {
        m_handler = g_log_set_handler(domain, GLogLevelFlags(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING),
                                      [](const char*, GLogLevelFlags, const char* message, gpointer self) {
                                          static_cast<Complaints*>(self)->m_seen += std::string(message) + "\n";
                                      },
                                      this);
    }
    ~Complaints() { g_log_remove_handler(m_domain, m_handler); }
    Complaints(const Complaints&) = delete;
    Complaints& operator=(const Complaints&) = delete;
    const std::string& seen() const { return m_seen; }

private:
    const char* m_domain;
    guint m_handler {0};
    std::string m_seen;
};

// The system tray, for as long as it lives.
class Trayer {
public:
    Trayer()
    {
        const char* argv[] = {"trayer", "--edge", "top", "--align", "right", "--widthtype", "request", "--expand", "false",
                              nullptr};
        GError* error = nullptr;
        if (!g_spawn_async(nullptr, const_cast<char**>(argv), nullptr,
                           GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDOUT_TO_DEV_NULL),
                           nullptr, nullptr, &m_pid, &error)) {
            m_error = error ? error->message : "could not start trayer";
            g_clear_error(&error);
        }
    }
    ~Trayer()
    {
        if (m_pid <= 0) return;
        kill(m_pid, SIGTERM);
        waitpid(m_pid, nullptr, 0);
        g_spawn_close_pid(m_pid);
    }
    Trayer(const Trayer&) = delete;
    Trayer& operator=(const Trayer&) = delete;
    const std::string& error() const { return m_error; }

private:
    GPid m_pid {0};
    std::string m_error;
};

Display* x_display()
{
    return GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
}

bool tray_manager_present()
{
    std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(x_display()));
    return XGetSelectionOwner(x_display(), XInternAtom(x_display(), selection.c_str(), False)) != 0;
}

// A window whose WM_CLASS names `name`, and whether it sits inside another window than the root.
struct Found {
    Window window {0};
    bool embedded {false};
};

std::optional<Found> find_named(Window under, const std::string& name)
{
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(x_display(), under, &root, &parent, &children, &count)) return std::nullopt;
    std::optional<Found> found;
    for (unsigned i = 0; i < count && !found; ++i) {
        XClassHint hint {};
        if (XGetClassHint(x_display(), children[i], &hint)) {
            bool match = hint.res_name && name == hint.res_name;
            if (hint.res_name) XFree(hint.res_name);
            if (hint.res_class) XFree(hint.res_class);
            if (match) {
                found = Found {children[i], under != root};
                break;
            }
        }
        found = find_named(children[i], name);
    }
    if (children) XFree(children);
    return found;
}

TEST(TrayIcon, sits_in_a_system_tray_under_its_name_without_a_complaint)
{
    gdk_set_allowed_backends("x11");
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    // No indicator host on this private display's bus: the icon goes to the system tray.
    g_unsetenv("DBUS_SESSION_BUS_ADDRESS");
    Trayer trayer;
    ASSERT_TRUE(trayer.error().empty()) << trayer.error() << " (scripts/setup.sh installs trayer)";
    ASSERT_TRUE(pump_until(tray_manager_present)) << "the system tray never took its place";

    qv::set_ui_language(qv::Language::English);
    qv::test::TempDir dir;
    qv::test::FakeApp app;
    Complaints gdk("Gdk"), gtk("Gtk");
    {
        auto tray = qv::shell::GtkTray::create(app, dir.path());
        ASSERT_TRUE(tray);
        auto built = (*tray)->build({qv::TrayEntry {.id = "open", .text = "Open Quorvane", .accelerator = ""}}, "Quorvane — ready");
        ASSERT_TRUE(built) << qv::error_message(built.error());
        std::optional<Found> icon;
        ASSERT_TRUE(pump_until([&] {
            XSync(x_display(), False);
            icon = find_named(DefaultRootWindow(x_display()), std::string(qv::tray_id));
            return icon && icon->embedded;
        })) << "the tray icon was never embedded under the name " << qv::tray_id;
        // What GDK does after embedding comes with the icon's next frames.
        auto drawn = g_get_monotonic_time() + 500'000;
        pump_until([&] { return g_get_monotonic_time() > drawn; });
        EXPECT_EQ(gdk.seen(), "");
        EXPECT_EQ(gtk.seen(), "");
    }
}

}  // namespace
