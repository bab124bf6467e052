// The page's 22 storage commands: settings, retention preview, takes, statistics, folders, usage and
// recordings. Each body works on the application's pool and recordings folder and announces a change
// on "quorvane://data-changed" only after it succeeded.
#include <fmt/format.h>

#include "commands.h"
#include "db/folders.h"
#include "db/settings.h"
#include "db/takes.h"
#include "db/usage.h"
#include "language.h"
#include "log.h"
#include "recordings.h"
#include "retention.h"

namespace qv {

namespace {

// Borrows the pool from the application state without taking a share in it, so the reference must
// not outlive that state. The pointer is not checked: the pool has to be set before the first
// command runs.
db::Pool& pool_of(App& app)
{
    return *app.state().pool;
}

// The `value` argument read as settings; a breach is refused like any argument that does not decode.
Result<db::AppSettings> settings_argument(const CommandRequest& request)
{
    auto value = QV_TRY(request.required<Json>("value"));
    auto settings = db::settings_from_value(value);
    // The decoder's own text goes into the message, next to the command's name, so save_settings
    // and retention_preview report the same breach under their own names.
    if (!settings)
        return AppError::shell(fmt::format("invalid args `value` for command `{}`: {}", request.command,
                                           settings.error().wrapped()->text));
    return settings;
}

// An optional whole number that must fit a signed 64-bit integer exactly.
Result<std::optional<std::int64_t>> optional_i64(const CommandRequest& request, std::string_view key)
{
    auto value = QV_TRY(request.optional<Json>(key));
    // A missing argument is no error: the caller gets an empty optional and decides what that
    // means.
    if (!value) return std::optional<std::int64_t> {};
    auto refuse = [&](const std::string& why) {
        return AppError::shell(fmt::format("invalid args `{}` for command `{}`: {}", key, request.command, why));
    };
    // nlohmann's is_number_integer is also true for unsigned numbers, hence the second test.
    // Parsed JSON stores -5 as signed, which returns here, and 5 as unsigned, which goes on to the
    // range check.
    if (value->is_number_integer() && !value->is_number_unsigned()) return std::optional<std::int64_t> {value->get<std::int64_t>()};
    if (value->is_number_unsigned()) {
        auto n = value->get<std::uint64_t>();
        // Checked before the cast, which would otherwise turn a large value negative:
        // 9223372036854775807 passes, 9223372036854775808 is refused.
        if (n > static_cast<std::uint64_t>(INT64_MAX))
            return refuse(fmt::format("invalid value: integer `{}`, expected i64", n));
        return std::optional<std::int64_t> {static_cast<std::int64_t>(n)};
    }
    // Whatever is not stored as an integer ends here, even when its value is whole: 3.0 and "3"
    // are both refused rather than converted.
    return refuse(fmt::format("invalid type: {}, expected i64", value->dump()));
}

Result<Reply> get_settings(App& app, const CommandRequest&)
{
    return Reply {db::settings_to_json(QV_TRY(db::load_settings(pool_of(app))))};
}

// The arguments are decoded in full before anything is stored, so a refused value leaves the old
// settings in place. The steps after the store bring the running application in line with the new
// values.
Result<Reply> save_settings(App& app, const CommandRequest& request)
{
    auto settings = QV_TRY(settings_argument(request));
    QV_TRY(db::store_settings(pool_of(app), settings));
    // The settings are already stored at this point, so a failed sweep is only logged and does not
    // fail the save.
    if (auto swept = apply_retention(app); !swept)
        log::warn("quorvane_lib::commands", "retention: {}", error_message(swept.error()));
    // The language has to change before the tray and the window title are set again, as their
    // texts depend on it.
    apply_language_setting(settings.language);
    app.relabel_tray();
    app.set_main_window_title();
    // No settings are passed along: the shortcuts are set up from the stored ones, so this must
    // come after store_settings.
    QV_TRY(app.register_shortcuts());
    emit_data_changed(app, "settings");
    return Reply {db::settings_to_json(settings)};
}

// Works on the settings in the request, not on the stored ones, so the page can ask what a choice
// would affect before saving it. Nothing is stored and no change is announced.
Result<Reply> retention_preview_body(App& app, const CommandRequest& request)
{
    auto settings = QV_TRY(settings_argument(request));
    auto preview = QV_TRY(retention_preview(pool_of(app), settings));
    Json out = Json::object();
    out["takes"] = preview.takes;
    out["recordings"] = preview.recordings;
    return Reply {std::move(out)};
}

// Each of the three arguments may be left out. A missing `limit` reaches db::list_takes as an
// empty optional, which differs from a limit of 0.
Result<Reply> list_takes_body(App& app, const CommandRequest& request)
{
    auto folder = QV_TRY(request.optional<std::string>("folderId"));
    auto limit = QV_TRY(optional_i64(request, "limit"));
    auto search = QV_TRY(request.optional<std::string>("search"));
    return Reply {JsonText {db::takes_to_json(QV_TRY(db::list_takes(pool_of(app), folder, limit, search)))}};
}

// Both ends are passed on as the texts the page sent; unlike usage_days, no time is parsed or
// compared here.
Result<Reply> takes_between_body(App& app, const CommandRequest& request)
{
    auto from = QV_TRY(request.required<std::string>("from"));
    auto to = QV_TRY(request.required<std::string>("to"));
    return Reply {JsonText {db::takes_to_json(QV_TRY(db::takes_between(pool_of(app), from, to)))}};
}

// The reply is built from the take that the database call returns, not from the text in the
// request. The same holds for the other edits, moves and renames below.
Result<Reply> edit_take_body(App& app, const CommandRequest& request)
{
    auto id = QV_TRY(request.required<std::string>("id"));
    auto text = QV_TRY(request.required<std::string>("text"));
    auto take = QV_TRY(db::edit_take(pool_of(app), id, text));
    emit_data_changed(app, "takes");
    return Reply {db::take_to_json(take)};
}

Result<Reply> move_take_body(App& app, const CommandRequest& request)
{
    auto id = QV_TRY(request.required<std::string>("id"));
    // Leaving out `folderId` is a valid request: db::move_take then gets an empty optional instead
    // of a folder.
    auto folder = QV_TRY(request.optional<std::string>("folderId"));
    auto take = QV_TRY(db::move_take(pool_of(app), id, folder));
    emit_data_changed(app, "takes");
    return Reply {db::take_to_json(take)};
}

Result<Reply> delete_take_body(App& app, const CommandRequest& request)
{
    auto id = QV_TRY(request.required<std::string>("id"));
    // A take can have an audio file in the recordings folder, so the call gets that folder as well
    // as the pool.
    QV_TRY(db::delete_take(pool_of(app), app.state().recordings_dir, id));
    emit_data_changed(app, "takes");
    return Reply {Json(nullptr)};
}

Result<Reply> delete_takes_body(App& app, const CommandRequest& request)
{
    auto ids = QV_TRY(request.required<std::vector<std::string>>("ids"));
    auto deleted = QV_TRY(db::delete_takes(pool_of(app), app.state().recordings_dir, ids));
    // One event covers the whole batch, however many ids it held. It is sent without looking at
    // `deleted`, which goes back to the page as the reply.
    emit_data_changed(app, "takes");
    return Reply {Json(deleted)};
}

Result<Reply> take_stats_body(App& app, const CommandRequest&)
{
    return Reply {db::take_stats_json(QV_TRY(db::take_stats(pool_of(app))))};
}

Result<Reply> list_folders_body(App& app, const CommandRequest& request)
{
    auto parent = QV_TRY(request.optional<std::string>("parent"));
    return Reply {db::folders_to_json(QV_TRY(db::list_folders(pool_of(app), parent)))};
}

Result<Reply> all_folders_body(App& app, const CommandRequest&)
{
    return Reply {db::folders_to_json(QV_TRY(db::all_folders(pool_of(app))))};
}

Result<Reply> folder_path_body(App& app, const CommandRequest& request)
{
    auto id = QV_TRY(request.optional<std::string>("id"));
    return Reply {db::folders_to_json(QV_TRY(db::folder_path(pool_of(app), id)))};
}

Result<Reply> create_folder_body(App& app, const CommandRequest& request)
{
    // Only the parent may be missing; a missing name is refused before the database is touched.
    auto parent = QV_TRY(request.optional<std::string>("parent"));
    auto name = QV_TRY(request.required<std::string>("name"));
    auto folder = QV_TRY(db::create_folder(pool_of(app), parent, name));
    emit_data_changed(app, "folders");
    return Reply {db::folder_to_json(folder)};
}

Result<Reply> rename_folder_body(App& app, const CommandRequest& request)
{
    auto id = QV_TRY(request.required<std::string>("id"));
    auto name = QV_TRY(request.required<std::string>("name"));
    auto folder = QV_TRY(db::rename_folder(pool_of(app), id, name));
    emit_data_changed(app, "folders");
    return Reply {db::folder_to_json(folder)};
}

Result<Reply> move_folder_body(App& app, const CommandRequest& request)
{
    auto id = QV_TRY(request.required<std::string>("id"));
    auto parent = QV_TRY(request.optional<std::string>("parent"));
    auto folder = QV_TRY(db::move_folder(pool_of(app), id, parent));
    emit_data_changed(app, "folders");
    return Reply {db::folder_to_json(folder)};
}

Result<Reply> delete_folder_body(App& app, const CommandRequest& request)
{
    auto id = QV_TRY(request.required<std::string>("id"));
    // Required rather than defaulted to false, so the page has to state whether the folder's
    // contents are meant too.
    auto recursive = QV_TRY(request.required<bool>("recursive"));
    QV_TRY(db::delete_folder_tree(pool_of(app), app.state().recordings_dir, id, recursive));
    emit_data_changed(app, "folders");
    // The stored current folder may have been among those deleted, so this check must follow the
    // deletion. A second event goes out only when the setting was really cleared; otherwise the
    // page hears of "folders" alone.
    if (QV_TRY(db::clear_missing_current_folder(pool_of(app)))) emit_data_changed(app, "settings");
    return Reply {Json(nullptr)};
}

Result<Reply> usage_since_body(App& app, const CommandRequest& request)
{
    auto from = QV_TRY(request.required<std::string>("from"));
    return Reply {JsonText {QV_TRY(db::usage_since_json(pool_of(app), from))}};
}

// `bounds`: the page's local midnights as RFC 3339 texts, ascending; `detailFrom` and `detailTo`: the
// day indexes whose bars are wanted (the shown month's).
Result<Reply> usage_days_body(App& app, const CommandRequest& request)
{
    // The bounds are checked one by one in the order given, and the first bad one ends the command
    // with its own text in the message, before any usage is read.
    auto texts = QV_TRY(request.required<std::vector<std::string>>("bounds"));
    auto refuse = [&](std::string_view key, const std::string& why) {
        return AppError::shell(fmt::format("invalid args `{}` for command `{}`: {}", key, request.command, why));
    };
    std::vector<std::chrono::system_clock::time_point> bounds;
    bounds.reserve(texts.size());
    for (const auto& text : texts) {
        auto when = db::parse_rfc3339(text);
        if (!when) return refuse("bounds", fmt::format("`{}` is not an RFC 3339 time", text));
        // Compares instants, not texts, and equal ones are refused too: 00:00Z followed by
        // 01:00+01:00 of the same day is the same moment, so the second bound fails.
        if (!bounds.empty() && *when <= bounds.back())
            return refuse("bounds", fmt::format("`{}` does not come after the bound before it", text));
        bounds.push_back(*when);
    }
    // The loop accepts an empty list without complaint, so that case needs its own test.
    if (bounds.empty()) return refuse("bounds", "expected at least one bound");
    auto detail_from = QV_TRY(optional_i64(request, "detailFrom")).value_or(0);
    auto detail_to = QV_TRY(optional_i64(request, "detailTo")).value_or(0);
    // Clamps before the cast, because a negative number cast to size_t would become a huge index:
    // -3 gives 0, 7 stays 7. There is no upper limit here; a large index goes on to db::usage_days
    // as it is.
    auto index = [](std::int64_t n) { return static_cast<std::size_t>(std::max<std::int64_t>(0, n)); };
    auto usage = QV_TRY(db::usage_days(pool_of(app), bounds, index(detail_from), index(detail_to)));
    return Reply {db::usage_days_to_json(usage)};
}

Result<Reply> usage_months_body(App& app, const CommandRequest&)
{
    // Starts as an explicit array so that a history without months is answered with [] and not
    // with null.
    Json out = Json::array();
    for (auto& month : QV_TRY(db::usage_months(pool_of(app)))) out.push_back(std::move(month));
    return Reply {std::move(out)};
}

Result<Reply> clear_usage_body(App& app, const CommandRequest&)
{
    QV_TRY(db::clear_usage(pool_of(app)));
    // Announced as "history", a topic that no other command here uses.
    emit_data_changed(app, "history");
    return Reply {Json(nullptr)};
}

Result<Reply> recording_audio_body(App& app, const CommandRequest& request)
{
    auto id = QV_TRY(request.required<std::string>("id"));
    auto file = QV_TRY(db::take_audio_file(pool_of(app), id));
    // A take without a recording is told apart from a failed lookup or a failed read, both of
    // which pass on their own error. This text is in the interface language because tr picks it at
    // the time of the call.
    if (!file) return AppError::not_found(tr("a recording for that take", "这条记录的录音"));
    return Reply {RawBytes {QV_TRY(read_recording(app.state().recordings_dir, *file))}};
}

}  // namespace

// The strings are the names by which the page calls the commands: a function above can be renamed
// freely, but a changed string breaks the page's call. A new body has no effect until it is added
// here.
void register_storage_commands(CommandTable& table)
{
    table.set_body("get_settings", get_settings);
    table.set_body("save_settings", save_settings);
    table.set_body("retention_preview", retention_preview_body);
    table.set_body("list_takes", list_takes_body);
    table.set_body("takes_between", takes_between_body);
    table.set_body("edit_take", edit_take_body);
    table.set_body("move_take", move_take_body);
    table.set_body("delete_take", delete_take_body);
    table.set_body("delete_takes", delete_takes_body);
    table.set_body("take_stats", take_stats_body);
    table.set_body("list_folders", list_folders_body);
    table.set_body("all_folders", all_folders_body);
    table.set_body("folder_path", folder_path_body);
    table.set_body("create_folder", create_folder_body);
    table.set_body("rename_folder", rename_folder_body);
    table.set_body("move_folder", move_folder_body);
    table.set_body("delete_folder", delete_folder_body);
    table.set_body("usage_since", usage_since_body);
    table.set_body("usage_days", usage_days_body);
    table.set_body("usage_months", usage_months_body);
    table.set_body("clear_usage", clear_usage_body);
    table.set_body("recording_audio", recording_audio_body);
}

}  // namespace qv
