// The page's commands of the desktop integration: copying and saving, the permission questions, the
// page's capture of a new shortcut and its own key events.
#include "commands.h"
#include "copy_save.h"
#include "desktop.h"
#include "modifier_key/mod.h"
#include "paste.h"
#include "paths.h"
#include "permissions.h"
#include "shortcuts.h"

namespace qv {

namespace {

// Shared by the commands with nothing to report. Initialised from nullptr it is JSON null, so a
// success still carries a value.
const Json null_reply = nullptr;

// A blocking task that did not end normally is reported as an unreachable clipboard.
Result<Reply> clipboard_work(App& app, std::function<Result<void>()> work)
{
    // run_blocking waits for the worker to end, so the work may hold `app` by reference: the
    // callers' frames outlive it.
    auto done = run_blocking<Json>(app, [work = std::move(work)]() -> Result<Json> {
        auto outcome = work();
        // The work's own failure becomes an Output error here, whatever kind it had. A Shell error
        // seen below can therefore only come from run_blocking itself, for a body that threw or a
        // task that was dropped.
        if (!outcome) return AppError::output(error_message(outcome.error()));
        return null_reply;
    });
    if (done) return Reply(*done);
    // Work that throws with the text "x" is reported as "could not reach the clipboard: task
    // failed: x". Work that returns an error keeps its own text without this prefix.
    if (done.error().kind() == AppError::Kind::Shell)
        return AppError::output("could not reach the clipboard: " + error_message(done.error()));
    return std::move(done).error();
}

Result<Reply> copy_text_body(App& app, const CommandRequest& request)
{
    auto text = QV_TRY(request.required<std::string>("text"));
    return clipboard_work(app, [&app, text = std::move(text)] { return write_clipboard_text(app, text); });
}

Result<Reply> copy_image_body(App& app, const CommandRequest& request)
{
    if (!request.is_bytes) return AppError::message("expected the image as raw bytes");
    return clipboard_work(app, [&app, bytes = request.bytes] { return copy_image_to_pasteboard(app, bytes); });
}

Result<Reply> save_image_body(App& app, const CommandRequest& request)
{
    if (!request.is_bytes) return AppError::message("expected the image as raw bytes");
    // Called directly, not through run_blocking as the two copies are, so the command's thread is
    // held until the image is saved or refused.
    QV_TRY(save_image(app, request.bytes, request.header("month"), process_env()));
    return Reply(null_reply);
}

Result<Reply> accessibility_granted_body(App& app, const CommandRequest&)
{
    auto granted = run_blocking<bool>(app, [&app]() -> Result<bool> { return check_accessibility(app); });
    // A check that threw or was dropped counts as not granted: the page gets true or false here,
    // not an error.
    return Reply(Json(granted ? *granted : false));
}

Result<Reply> request_accessibility_body(App& app, const CommandRequest&)
{
    auto granted = run_blocking<bool>(app, [&app]() -> Result<bool> { return ask_accessibility(app); });
    // Here a failure is told apart from a refusal: false means the question was asked and not
    // granted, an error means the task did not end normally.
    if (!granted) return AppError::output("could not ask for permission: " + error_message(granted.error()));
    return Reply(Json(*granted));
}

Result<Reply> single_key_from_window_body(App&, const CommandRequest& request)
{
    auto code = QV_TRY(request.required<std::string>("code"));
    auto down = QV_TRY(request.required<bool>("down"));
    // Both fields are read before this call, so a request that lacks one gives the listener no
    // event.
    single_key_listener().from_window(code, down);
    return Reply(null_reply);
}

}  // namespace

void register_desktop_commands(CommandTable& table)
{
    table.set_body("copy_text", copy_text_body);
    table.set_body("copy_image", copy_image_body);
    table.set_body("save_image", save_image_body);
    table.set_body("accessibility_granted", accessibility_granted_body);
    table.set_body("request_accessibility", request_accessibility_body);
    table.set_body("request_input_monitoring", [](App& app, const CommandRequest&) -> Result<Reply> {
        return Reply(Json(request_input_monitoring(app)));
    });
    // The Fn key never reaches the X server: no application can use it, so it counts as the system's.
    table.set_body("globe_key_taken", [](App&, const CommandRequest&) -> Result<Reply> { return Reply(Json(true)); });
    table.set_body("single_key_from_window", single_key_from_window_body);
    // Answers null as soon as the call returns, whereas a failed resume below answers with its
    // error.
    table.set_body("suspend_shortcuts", [](App& app, const CommandRequest&) -> Result<Reply> {
        suspend_shortcuts(app);
        return Reply(null_reply);
    });
    table.set_body("resume_shortcuts", [](App& app, const CommandRequest&) -> Result<Reply> {
        QV_TRY(resume_shortcuts(app));
        return Reply(null_reply);
    });
    table.set_body("input_monitoring_missing", [](App& app, const CommandRequest&) -> Result<Reply> {
        return Reply(Json(single_key_listener().input_monitoring_missing(app)));
    });
    table.set_body("shortcut_problems", [](App& app, const CommandRequest&) -> Result<Reply> {
        return Reply(shortcut_problems_to_json(shortcut_problems(app)));
    });
}

}  // namespace qv
