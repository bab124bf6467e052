// The page's dictation commands: the four that drive a run, the run's last status, and the
// re-transcription of a stored take.
#include "commands.h"
#include "pipeline.h"

namespace qv {

// Each body calls one pipeline function and waits for it to return. A run command has no data to
// give back and answers null on success; the page learns the state of the run from current_status.
void register_dictation_commands(CommandTable& table)
{
    table.set_body("start_dictation", [](App& app, const CommandRequest&) -> Result<Reply> {
        QV_TRY(start_run(app));
        return Reply {Json(nullptr)};
    });
    table.set_body("stop_dictation", [](App& app, const CommandRequest&) -> Result<Reply> {
        QV_TRY(finish_run(app));
        return Reply {Json(nullptr)};
    });
    table.set_body("toggle_dictation", [](App& app, const CommandRequest&) -> Result<Reply> {
        QV_TRY(toggle_run(app));
        return Reply {Json(nullptr)};
    });
    table.set_body("cancel_dictation", [](App& app, const CommandRequest&) -> Result<Reply> {
        // Called without QV_TRY, unlike the other three run commands, so no error of a cancel is
        // passed to the page.
        cancel_run(app);
        return Reply {Json(nullptr)};
    });
    table.set_body("current_status", [](App& app, const CommandRequest&) -> Result<Reply> {
        return Reply {status_to_json(current_status(app))};
    });
    table.set_body("retranscribe_take", [](App& app, const CommandRequest& request) -> Result<Reply> {
        auto id = QV_TRY(request.required<std::string>("id"));
        // The reply is the take that the call returns. If it fails, its error is the answer and
        // nothing is serialised.
        return Reply {db::take_to_json(QV_TRY(retranscribe_take(app, id)))};
    });
}

}  // namespace qv
