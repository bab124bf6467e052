// The tray icon and its menu, as far as they do not depend on the desktop: the menu entries and their
// texts in both languages, the tooltip by stage, the icon look, the listener that keeps the tray in step
// with "quorvane://status", the menu actions and the update item. The desktop's tray (shell/tray_gtk.cpp)
// implements TrayBackend; tests use a fake.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app.h"
#include "result.h"
#include "state.h"

namespace qv {

inline constexpr std::string_view tray_id = "quorvane-tray";

// Idle is drawn in the panel's own colours where the tray supports it; the recording looks as stored.
enum class TrayLook { Idle, RecordingBlack, RecordingWhite };
// Whether the microphone is capturing, as the dictate item says.
enum class Capture { Idle, Running };

struct TrayEntry {
    std::string id;  // empty: a separator
    std::string text;
    std::string accelerator;  // GTK accelerator syntax, empty for none
};

// The OS tray. Every call may come from any thread: the implementation carries it out on the main
// thread and waits for it.
class TrayBackend {
public:
    virtual ~TrayBackend() = default;
    // Builds the icon (idle look, `tooltip`) with a menu of `entries` in order.
    virtual Result<void> build(const std::vector<TrayEntry>& entries, const std::string& tooltip) = 0;
    virtual Result<void> set_look(TrayLook look) = 0;
    virtual Result<void> set_tooltip(const std::string& text) = 0;
    virtual Result<void> set_item_text(std::string_view id, const std::string& text) = 0;
    // Inserts an item (empty id: a separator) at `index` of the menu.
    virtual Result<void> insert_entry(std::size_t index, const TrayEntry& entry) = 0;
    // Whether the main window's appearance is dark; false when it cannot be told.
    virtual bool main_window_dark() = 0;
};

// The managed tray state: absent until the setup sequence has built the tray.
struct TrayHandles {
    struct Built {
        std::shared_ptr<TrayBackend> tray;
        std::optional<std::string> update_version;  // set once the update item is in the menu
    };
    std::mutex mutex;
    std::optional<Built> built;
};

// Texts in the interface language of this moment.
std::string tray_open_text();
std::string tray_settings_text();
std::string tray_dictate_text(Capture capture);
std::string tray_quit_text();
std::string tray_update_text(std::string_view version);
std::string tray_tooltip(Stage stage);

// The start-up menu: open, settings (Ctrl+,), dictate, a separator, quit.
std::vector<TrayEntry> tray_menu_entries();

// A "quorvane://status" payload read as a Status: an object whose `stage` is one of the five stage
// names and whose `message` and `code` are each a string, null or missing; nothing otherwise.
std::optional<Status> status_from_json(const Json& payload);
// The same from the payload's JSON text (text after the object makes it unreadable).
std::optional<Status> status_from_text(std::string_view text);

// Builds the tray and stores it in TrayHandles; fails the setup sequence on error.
Result<void> build_tray(App& app, std::shared_ptr<TrayBackend> tray);
// The idle or recording look (white when the main window is dark). Failures are silent.
void set_tray_icon(App& app, TrayIcon icon);
// Listener of "quorvane://status": look by stage, tooltip by stage, dictate text by the capture flag.
void on_status_event(App& app, const Json& payload);
// The tray's texts anew in the interface language of this moment (after a language change).
void relabel_tray(App& app);
// A click on a menu item, by its id.
void on_tray_menu_event(App& app, std::string_view id);
// The dictate item's task: starts or finishes a run through the dictation hook.
void tray_dictation_task(App& app);
// The update item at the top of the menu, once; the version comes from the update hook.
void add_update_item(App& app, const std::string& version);

}  // namespace qv
