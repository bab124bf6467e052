// The shell's own command bodies: version, system language, the main window, the keyboard settings,
// the wording of a failure in another language.
#include "commands.h"
#include "config.h"
#include "error_texts.h"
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
    // A failure shown before a language change, worded again in the new language: the sentences this
    // build and earlier ones make are known by their words in either language; other texts come back
    // as they are.
    table.set_body("restate_error", [](App&, const CommandRequest& request) -> Result<Reply> {
        auto text = QV_TRY(request.required<std::string>("text"));
        auto language = QV_TRY(request.required<std::string>("language"));
        if (language != "en" && language != "zh")
            return AppError::shell(fmt::format("invalid args `language` for command `restate_error`: `{}` is not "
                                               "\"en\" or \"zh\"",
                                               language));
        return json_reply(restate_error(text, language == "zh" ? Language::Chinese : Language::English));
    });
    // The desktops this runs on have no keyboard-settings pane that every session can open.
    table.set_body("open_keyboard_settings", [](App&, const CommandRequest&) -> Result<Reply> { return json_reply(nullptr); });
}

}  // namespace qv
