/*
 * Puts the application's icon and menu in the system tray, as an app indicator when a watcher for
 * them is on the session bus and as a GtkStatusIcon otherwise. The choice is made once, in
 * build_here; later changes go to whichever of the two exists. Calls that build or change the tray
 * pass their GTK work to the app's main thread and wait for it up to a limit. The status icon
 * takes its pictures from memory, the indicator by name from PNG files written beforehand. A
 * chosen menu item reports the id attached to it.
 */
#include "shell/tray_gtk.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <map>

#include "log.h"
#include "shell/callback_guard.h"
#include "shell/gobject_ref.h"
#include "tray.h"

// Last: Xlib's macros (Status, None, ...) would clash with names above.
#include <X11/Xutil.h>
#include <gdk/gdkx.h>

namespace qv::shell {

namespace {
constexpr std::chrono::seconds main_thread_limit {5};
constexpr int icon_width = 57;
constexpr int icon_height = 36;

// Five rounded bars of a sound wave.
GdkPixbuf* draw_mark(MarkTone tone)
{
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, icon_width, icon_height);
    // Every pixel starts fully transparent, so only the bars will show.
    gdk_pixbuf_fill(pixbuf, 0);
    guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
    int stride = gdk_pixbuf_get_rowstride(pixbuf);
    constexpr std::array<int, 5> heights {12, 24, 34, 24, 12};
    constexpr int bar = 7, gap = 4;
    // Five bars of 7 and four gaps of 4 make 51 pixels, so left is (57 - 51) / 2 = 3. Bar b starts
    // at 3 + 11 * b; the last one covers columns 47 to 53, which leaves 3 free on the right as
    // well.
    int left = (icon_width - (5 * bar + 4 * gap)) / 2;
    guchar grey = tone == MarkTone::White ? 255 : 0;
    for (int b = 0; b < 5; ++b) {
        // Centres the bar: heights 12, 24 and 34 start at rows 12, 6 and 1.
        int top = (icon_height - heights[b]) / 2;
        for (int y = top; y < top + heights[b]; ++y)
            for (int x = left + b * (bar + gap); x < left + b * (bar + gap) + bar; ++x) {
                // Round the ends by dropping the outer corner pixels.
                bool corner = (y == top || y == top + heights[b] - 1) &&
                              (x == left + b * (bar + gap) || x == left + b * (bar + gap) + bar - 1);
                // Rows are found by the stride, which may be larger than the 57 * 4 = 228 bytes of
                // their pixels.
                guchar* p = pixels + y * stride + x * 4;
                p[0] = p[1] = p[2] = grey;
                p[3] = corner ? 0 : 255;
            }
    }
    return pixbuf;
}

// Goes by GTK's dark preference or, failing that, by the end of the theme's name: "Adwaita-dark"
// counts as dark. A dark theme with another kind of name is taken for a light one, as is the case
// where GTK has no settings object.
bool theme_is_dark()
{
    GtkSettings* settings = gtk_settings_get_default();
    if (!settings) return false;
    gboolean prefer_dark = FALSE;
    gchar* theme = nullptr;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &theme, nullptr);
    bool dark = prefer_dark || (theme && (g_str_has_suffix(theme, "-dark") || g_str_has_suffix(theme, ":dark") ||
                                          g_str_has_suffix(theme, "-Dark")));
    // g_object_get handed out a copy of the string, which is ours to free.
    g_free(theme);
    return dark;
}

// Names the status icon's window (its WM_CLASS, which a system tray may sort by) in place.
// gtk_status_icon_set_name() does it by hiding, unrealizing and showing the icon's window again, and
// when a tray has embedded that window, GDK then thaws updates it never froze: every start printed a
// Gdk-CRITICAL (gdk_window_thaw_toplevel_updates). Can go with GtkStatusIcon, or once GTK sets the
// class of a realized window without that round trip.
void name_status_icon(GtkStatusIcon* icon, const char* name)
{
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    guint32 window = gtk_status_icon_get_x11_window_id(icon);
    G_GNUC_END_IGNORE_DEPRECATIONS
    GdkDisplay* gdk_display = gdk_display_get_default();
    // The id is 0 when the icon has no X11 window, and the Xlib call below works only on an X11
    // display.
    if (!window || !gdk_display || !GDK_IS_X11_DISPLAY(gdk_display)) return;
    Display* display = GDK_DISPLAY_XDISPLAY(gdk_display);
    // XClassHint wants writable strings, hence the copy; the same text serves as instance name and
    // as class.
    std::string text(name);
    XClassHint hint {text.data(), text.data()};
    XSetClassHint(display, window, &hint);
}

// Asks the bus whether the watcher that app indicators register with has an owner. A missing bus,
// a failed connection or no reply within a second all count as no host, which leads build_here to
// the status icon.
bool indicator_host_running()
{
    // Without a session bus no host can run; asking GIO would start one (autolaunch) just to find out.
    const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
    const char* runtime = g_getenv("XDG_RUNTIME_DIR");
    if ((!address || !*address) && !(runtime && g_file_test((std::string(runtime) + "/bus").c_str(), G_FILE_TEST_EXISTS)))
        return false;
    auto bus = Ref<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    if (!bus) return false;
    auto reply = VariantRef::adopt(g_dbus_connection_call_sync(
        bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", "org.kde.StatusNotifierWatcher"), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 1000,
        nullptr, nullptr));
    gboolean owned = FALSE;
    if (reply) g_variant_get(reply.get(), "(b)", &owned);
    return owned;
}

// After a successful build one of m_status_icon and m_indicator is set and the other is null,
// hence the test before each use. The signal handlers keep a plain pointer to the app, so it must
// outlive the menu and the icon.
class Tray final : public TrayBackend {
public:
    Tray(App& app, std::filesystem::path icon_dir) : m_app(app), m_icon_dir(std::move(icon_dir)) {}

    ~Tray() override
    {
        // The tray lives as long as the process; this only runs in tests, on the main thread. The icons
        // go before the menu they show; the images after.
        m_status_icon.reset();
        m_indicator.reset();
        if (m_menu) gtk_widget_destroy(m_menu.get());
    }

    Result<void> build(const std::vector<TrayEntry>& entries, const std::string& tooltip) override
    {
        Result<void> built;
        // There are two outcomes: `ran` tells whether the main thread did the work within the
        // limit, `built` how the work itself went. The second counts only if the first succeeded.
        auto ran = m_app.run_on_main_thread([&] { built = build_here(entries, tooltip); }, main_thread_limit);
        if (!ran) return ran;
        return built;
    }

    Result<void> set_look(TrayLook look) override
    {
        // A recording look names its own tone, while the idle look takes its tone from the theme
        // at this moment. A theme change therefore reaches the idle icon only at the next call.
        return on_main([&] {
            GdkPixbuf* image = look == TrayLook::RecordingWhite ? m_white.get()
                : look == TrayLook::RecordingBlack             ? m_black.get()
                                                               : idle_image();
            const char* name = look == TrayLook::RecordingWhite ? "quorvane-recording-white"
                : look == TrayLook::RecordingBlack             ? "quorvane-recording-black"
                                                               : idle_name();
            m_look = look;
            G_GNUC_BEGIN_IGNORE_DEPRECATIONS
            if (m_status_icon) gtk_status_icon_set_from_pixbuf(m_status_icon.get(), image);
            G_GNUC_END_IGNORE_DEPRECATIONS
            if (m_indicator) app_indicator_set_icon_full(m_indicator.get(), name, m_tooltip.c_str());
        });
    }

    Result<void> set_tooltip(const std::string& text) override
    {
        // An indicator gets the text as its title. The copy in m_tooltip is also what set_look
        // passes on as the description of the indicator's icon.
        return on_main([&] {
            m_tooltip = text;
            G_GNUC_BEGIN_IGNORE_DEPRECATIONS
            if (m_status_icon) gtk_status_icon_set_tooltip_text(m_status_icon.get(), text.c_str());
            G_GNUC_END_IGNORE_DEPRECATIONS
            if (m_indicator) app_indicator_set_title(m_indicator.get(), text.c_str());
        });
    }

    Result<void> set_item_text(std::string_view id, const std::string& text) override
    {
        Result<void> result;
        auto ran = on_main([&] {
            // Holds the items that make_item built with an id, later insertions included.
            // Separators are not in it, so they cannot be relabelled.
            auto it = m_items.find(std::string(id));
            if (it == m_items.end()) {
                result = AppError::shell(fmt::format("the tray menu has no item {}", id));
                return;
            }
            gtk_menu_item_set_label(GTK_MENU_ITEM(it->second), text.c_str());
        });
        if (!ran) return ran;
        return result;
    }

    Result<void> insert_entry(std::size_t index, const TrayEntry& entry) override
    {
        // Needs the menu that build_here makes. The index counts separators too, since they are
        // children of the menu like the other items.
        return on_main([&] {
            GtkWidget* item = make_item(entry);
            gtk_menu_shell_insert(GTK_MENU_SHELL(m_menu.get()), item, static_cast<gint>(index));
            // The show_all of build_here ran before this item existed, so it has to be shown by
            // itself.
            gtk_widget_show(item);
        });
    }

    bool main_window_dark() override
    {
        // Stays false if the work could not be run, so a failure reads as a light theme.
        bool dark = false;
        (void)on_main([&] { dark = theme_is_dark(); });
        return dark;
    }

private:
    Result<void> on_main(const std::function<void()>& work) { return m_app.run_on_main_thread(work, main_thread_limit); }

    GdkPixbuf* idle_image() { return theme_is_dark() ? m_white.get() : m_black.get(); }
    const char* idle_name() { return theme_is_dark() ? "quorvane-idle-white" : "quorvane-idle-black"; }

    GtkWidget* make_item(const TrayEntry& entry)
    {
        // An empty id stands for a separator, which gets no handler and no place in m_items.
        if (entry.id.empty()) return gtk_separator_menu_item_new();
        GtkWidget* item = gtk_menu_item_new_with_label(entry.text.c_str());
        // This only displays the shortcut beside the label; no accelerator group is involved, so
        // the key itself is not bound here. The label is checked because its accelerator can be
        // set only on a GtkAccelLabel.
        if (!entry.accelerator.empty()) {
            guint key = 0;
            GdkModifierType mods {};
            gtk_accelerator_parse(entry.accelerator.c_str(), &key, &mods);
            if (GtkWidget* label = gtk_bin_get_child(GTK_BIN(item)); label && GTK_IS_ACCEL_LABEL(label))
                gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), key, mods);
        }
        // The item carries its own copy of the id, freed along with it, because the entry may be
        // gone by the time the user chooses the item.
        g_object_set_data_full(G_OBJECT(item), "qv-id", g_strdup(entry.id.c_str()), g_free);
        g_signal_connect(item, "activate", G_CALLBACK(shield([](GtkMenuItem* item, gpointer app) {
                             const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "qv-id"));
                             on_tray_menu_event(*static_cast<App*>(app), id ? id : "");
                         })),
                         &m_app);
        // The map only borrows the widget: a new item is floating and belongs to the menu it is
        // put in. A second entry with the same id would take over the map's place, leaving the
        // first in the menu but out of reach of set_item_text.
        m_items[entry.id] = item;
        return item;
    }

    // An indicator is given icon names and a directory, not pixels, so the pictures must exist as
    // files. The names have to match those used by idle_name and set_look. Idle and recording
    // share one picture per tone.
    Result<void> write_icons()
    {
        std::error_code ec;
        std::filesystem::create_directories(m_icon_dir, ec);
        if (ec) return AppError::shell(fmt::format("could not create {}: {}", m_icon_dir.string(), ec.message()));
        for (auto [name, tone] :
             {std::pair {"quorvane-idle-black", MarkTone::Black}, {"quorvane-idle-white", MarkTone::White},
              {"quorvane-recording-black", MarkTone::Black}, {"quorvane-recording-white", MarkTone::White}}) {
            std::ofstream out(m_icon_dir / (std::string(name) + ".png"), std::ios::binary | std::ios::trunc);
            out << tray_icon_png(tone);
            // Also catches a file that could not be opened, since the write then leaves the stream
            // failed.
            if (!out) return AppError::shell(fmt::format("could not write the tray icon {}", name));
        }
        return {};
    }

    Result<void> build_here(const std::vector<TrayEntry>& entries, const std::string& tooltip)
    {
        m_black = Ref<GdkPixbuf>::adopt(draw_mark(MarkTone::Black));
        m_white = Ref<GdkPixbuf>::adopt(draw_mark(MarkTone::White));
        if (!m_black || !m_white) return AppError::shell("failed to process image: could not draw the tray mark");
        // Taking and sinking the reference gives this object one of its own, which the Ref later
        // drops.
        m_menu = Ref<GtkWidget>::adopt(GTK_WIDGET(g_object_ref_sink(gtk_menu_new())));
        // The items come before either icon: the indicator needs the finished menu, and its
        // middle-click target is looked up in m_items.
        for (const auto& entry : entries) gtk_menu_shell_append(GTK_MENU_SHELL(m_menu.get()), make_item(entry));
        gtk_widget_show_all(m_menu.get());
        m_tooltip = tooltip;

        if (indicator_host_running()) {
            // Done before the indicator is made, as it is pointed at this directory with its first
            // icon name.
            QV_TRY(write_icons());
            m_indicator = Ref<AppIndicator>::adopt(app_indicator_new_with_path(
                std::string(tray_id).c_str(), idle_name(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS, m_icon_dir.c_str()));
            if (!m_indicator) return AppError::shell("could not create the tray icon");
            app_indicator_set_title(m_indicator.get(), tooltip.c_str());
            app_indicator_set_menu(m_indicator.get(), GTK_MENU(m_menu.get()));
            // A middle click on the indicator then acts like choosing this item; a menu without an
            // "open" entry leaves it without a target.
            if (auto it = m_items.find("open"); it != m_items.end())
                app_indicator_set_secondary_activate_target(m_indicator.get(), it->second);
            // A new indicator is passive, which hosts may hide. It becomes active last, when title
            // and menu are in place.
            app_indicator_set_status(m_indicator.get(), APP_INDICATOR_STATUS_ACTIVE);
            return {};
        }
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        m_status_icon = Ref<GtkStatusIcon>::adopt(gtk_status_icon_new_from_pixbuf(idle_image()));
        if (!m_status_icon) return AppError::shell("could not create the tray icon");
        name_status_icon(m_status_icon.get(), std::string(tray_id).c_str());
        gtk_status_icon_set_title(m_status_icon.get(), "Quorvane");
        gtk_status_icon_set_tooltip_text(m_status_icon.get(), tooltip.c_str());
        // The left button's release shows the main window; the menu opens with the secondary click.
        g_signal_connect(m_status_icon.get(), "button-release-event",
                         G_CALLBACK(shield([](GtkStatusIcon*, GdkEventButton* event, gpointer app) -> gboolean {
                             // FALSE leaves the other buttons to GTK's further handling, while
                             // TRUE ends it for the left one.
                             if (event->button != 1) return FALSE;
                             static_cast<App*>(app)->show_main_window();
                             return TRUE;
                         })),
                         &m_app);
        g_signal_connect(m_status_icon.get(), "popup-menu", G_CALLBACK(shield([](GtkStatusIcon*, guint, guint, gpointer menu) {
                             // With a null event GTK uses the one being handled as the trigger.
                             gtk_menu_popup_at_pointer(GTK_MENU(menu), nullptr);
                         })),
                         m_menu.get());
        gtk_status_icon_set_visible(m_status_icon.get(), TRUE);
        G_GNUC_END_IGNORE_DEPRECATIONS
        return {};
    }

    App& m_app;
    std::filesystem::path m_icon_dir;
    Ref<GtkWidget> m_menu;
    std::map<std::string, GtkWidget*> m_items;
    // Both tones are drawn once in build_here and kept, so a change of look only swaps pictures.
    Ref<GdkPixbuf> m_black;
    Ref<GdkPixbuf> m_white;
    Ref<GtkStatusIcon> m_status_icon;
    Ref<AppIndicator> m_indicator;
    std::string m_tooltip;
    TrayLook m_look {TrayLook::Idle};
};
}  // namespace

std::string tray_icon_png(MarkTone tone)
{
    auto mark = Ref<GdkPixbuf>::adopt(draw_mark(tone));
    gchar* buffer = nullptr;
    gsize size = 0;
    std::string png;
    // A PNG contains zero bytes, so the size is passed along. If saving fails the result is an
    // empty string, and g_free accepts the null buffer.
    if (gdk_pixbuf_save_to_buffer(mark.get(), &buffer, &size, "png", nullptr, nullptr)) png.assign(buffer, size);
    g_free(buffer);
    return png;
}

Result<std::shared_ptr<TrayBackend>> GtkTray::create(App& app, const std::filesystem::path& icon_dir)
{
    // Without an icon_dir the pictures go below the system's temporary directory, e.g.
    // /tmp/quorvane-tray. The directory is created only when an indicator is built, and nothing
    // appears in the tray before build is called.
    auto dir = icon_dir.empty() ? std::filesystem::temp_directory_path() / "quorvane-tray" : icon_dir / "tray";
    return std::shared_ptr<TrayBackend>(std::make_shared<Tray>(app, dir));
}

}  // namespace qv::shell
