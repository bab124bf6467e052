// The shell's own command bodies: version, system language, the main window, the keyboard settings.
#include "commands.h"
#include "config.h"
#include "language.h"

namespace qv {

void register_shell_commands(CommandTable& table)
{
    table.set_body("app_version", [](App&, const CommandRequest&) -> Result<Reply> { return json_reply(app_version); });
    table.set_body("system_language",
                   [](App&, const CommandRequest&) -> Result<Reply> { return json_reply(detect_system_language()); });
    table.set_body("show_main_window", [](App& app, const CommandRequest&) -> Result<Reply> {
        app.show_main_window();
        return json_reply(nullptr);
    });
    table.set_body("hide_main_window", [](App& app, const CommandRequest&) -> Result<Reply> {
        app.hide_main_window();
        return json_reply(nullptr);
    });
    // The desktops this runs on have no keyboard-settings pane that every session can open.
    table.set_body("open_keyboard_settings", [](App&, const CommandRequest&) -> Result<Reply> { return json_reply(nullptr); });
}

}  // namespace qv
