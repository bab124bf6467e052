/*
 * Reads and edits a tree of folder rows in SQL and turns those rows into structs and JSON. Reads
 * append their own conditions to one shared SELECT and decode each row through `read_folder_row`.
 * Creating, renaming, moving and deleting hold the pool's folders lock from the first query to the
 * last, because each of them reads or checks the tree before its result is final. Creating,
 * renaming and moving answer with the row read back by `get_folder`, which takes no lock itself
 * and so may be called while the lock is held.
 */
#include "db/folders.h"

#include "db/settings.h"
#include "language.h"
#include "recordings.h"
#include "word_count.h"

namespace qv::db {

namespace {

// Shared head of the folder queries: callers append WHERE or ORDER BY and must use the alias `f`.
// Both counts are worked out afresh on each read and cover direct children only, so no stored
// counter has to be kept in step when takes or folders move.
constexpr const char* folder_columns =
    "SELECT f.*, (SELECT COUNT(*) FROM folders c WHERE c.parent_id = f.id) AS folder_count,\n"
    "       (SELECT COUNT(*) FROM takes t WHERE t.folder_id = f.id) AS take_count\n"
    "FROM folders f";

AppError folder_not_found()
{
    return AppError::not_found(tr("that category", "这个分类"));
}

// A parent that names no folder is refused in words, before the database's foreign key refuses it.
Result<void> require_parent(Pool& pool, const std::optional<std::string>& parent)
{
    // No parent means the top level, which needs no row to exist.
    if (!parent) return {};
    auto row = QV_TRY(pool.fetch_optional("SELECT 1 AS one FROM folders WHERE id = ?1", {*parent}));
    if (!row) return folder_not_found();
    return {};
}

AppError moved_inside_itself()
{
    return AppError::message(tr("A category cannot be moved inside itself.", "不能把分类移到它自己里面"));
}

}  // namespace

Result<Folder> read_folder_row(const Row& row)
{
    Folder f;
    f.id = QV_TRY(row.text("id"));
    f.parent_id = QV_TRY(row.optional_text("parent_id"));
    f.name = QV_TRY(row.text("name"));
    f.position = QV_TRY(row.integer("position"));
    // The counts fall back to 0 where the other columns end the read with an error, so a row
    // selected without the two subqueries still decodes.
    f.folder_count = row.integer("folder_count").value_or(0);
    f.take_count = row.integer("take_count").value_or(0);
    f.created_at = QV_TRY(row.text("created_at"));
    f.updated_at = QV_TRY(row.text("updated_at"));
    return f;
}

Result<std::vector<Folder>> collect_folder_rows(const std::vector<Row>& rows)
{
    return collect_rows<Folder>(rows, read_folder_row);
}

Json folder_to_json(const Folder& f)
{
    Json out = Json::object();
    out["id"] = f.id;
    // A top-level folder carries an explicit null here; the key is always present.
    out["parentId"] = f.parent_id ? Json(*f.parent_id) : Json(nullptr);
    out["name"] = f.name;
    out["position"] = f.position;
    out["folderCount"] = f.folder_count;
    out["takeCount"] = f.take_count;
    out["createdAt"] = f.created_at;
    out["updatedAt"] = f.updated_at;
    return out;
}

Json folders_to_json(const std::vector<Folder>& folders)
{
    Json out = Json::array();
    for (const auto& f : folders) out.push_back(folder_to_json(f));
    return out;
}

std::string folder_display_name(std::string_view name)
{
    auto trimmed = trim_white_space(name);
    if (trimmed.empty()) return tr("New category", "新分类");
    return std::string(trimmed);
}

Result<Folder> get_folder(Pool& pool, std::string_view id)
{
    auto row = QV_TRY(pool.fetch_optional(std::string(folder_columns) + " WHERE f.id = ?1", {id}));
    if (!row) return folder_not_found();
    return read_folder_row(*row);
}

Result<std::vector<Folder>> list_folders(Pool& pool, const std::optional<std::string>& parent)
{
    // `IS` and not `=`: an absent parent is bound as NULL, and `parent_id = NULL` matches no row,
    // so top-level folders would never be listed. The name settles the order of siblings with
    // equal positions, which can arise because `move_folder` leaves the position as it was.
    auto rows = QV_TRY(pool.fetch_all(std::string(folder_columns) + " WHERE f.parent_id IS ?1 ORDER BY f.position, f.name",
                                      {parent}));
    return collect_folder_rows(rows);
}

Result<std::vector<Folder>> all_folders(Pool& pool)
{
    // A flat list of the whole tree. Positions are numbered within one parent, so neighbours in
    // this order need not be siblings; callers rebuild the nesting from `parent_id`.
    auto rows = QV_TRY(pool.fetch_all(std::string(folder_columns) + " ORDER BY f.position, f.name"));
    return collect_folder_rows(rows);
}

Result<std::vector<Folder>> folder_path(Pool& pool, const std::optional<std::string>& id)
{
    std::vector<Folder> path;
    std::optional<std::string> current = id;
    // Climbs from the folder towards the top; the step limit ends the climb even if the parent
    // links form a loop. For A > B > C, asked for C, the vector fills as C, B, A and the final
    // reverse gives A, B, C.
    for (int step = 0; step < max_folder_depth && current; ++step) {
        auto folder = get_folder(pool, *current);
        if (!folder) break;
        // The parent's id is copied out before the folder is moved into the path.
        current = folder->parent_id;
        path.push_back(std::move(*folder));
    }
    std::reverse(path.begin(), path.end());
    return path;
}

Result<Folder> create_folder(Pool& pool, const std::optional<std::string>& parent, std::string_view name)
{
    // Held across the position query and the insert: two creations running at once could otherwise
    // read the same maximum and take the same position.
    std::lock_guard lock(pool.locks().folders);
    QV_TRY(require_parent(pool, parent));
    auto id = new_id();
    // MAX over no rows is NULL, so the first child gets -1 + 1 = 0. Siblings at 0, 1 and 4 give 5:
    // a new folder goes to the end, and gaps left by deletions are not refilled.
    auto row = QV_TRY(pool.fetch_optional(
        "SELECT COALESCE(MAX(position), -1) + 1 AS position FROM folders WHERE parent_id IS ?1", {parent}));
    std::int64_t position = row ? QV_TRY(row->integer("position")) : 0;
    auto now = stored_now();
    // `?5` is bound once for both time columns, so a new folder has equal creation and update
    // times.
    QV_TRY(pool.execute("INSERT INTO folders (id, parent_id, name, position, created_at, updated_at)\n"
                        "VALUES (?1, ?2, ?3, ?4, ?5, ?5)",
                        {id, parent, folder_display_name(name), position, now}));
    return get_folder(pool, id);
}

Result<Folder> rename_folder(Pool& pool, std::string_view id, std::string_view name)
{
    std::lock_guard lock(pool.locks().folders);
    // An id without a row updates nothing and raises no error; `get_folder` below is what reports
    // it as not found.
    QV_TRY(pool.execute("UPDATE folders SET name = ?2, updated_at = ?3 WHERE id = ?1",
                        {id, folder_display_name(name), stored_now()}));
    return get_folder(pool, id);
}

Result<Folder> move_folder(Pool& pool, std::string_view id, const std::optional<std::string>& parent)
{
    std::lock_guard lock(pool.locks().folders);
    // Walks up from the new parent looking for the folder being moved. With A > B, moving A under
    // B checks B, then its parent A, which is the moved folder, so the move is refused. Moving to
    // the top level passes on the first step, as there is no parent to check.
    std::optional<std::string> current = parent;
    bool reached_top = false;
    // Reaching the top takes a pass of its own: a parent with 63 folders in its chain, itself
    // included, gets there on the 64th pass, while a chain of 64 runs out of passes and is
    // refused. A looped chain ends the same way.
    for (int step = 0; step < max_folder_depth; ++step) {
        if (!current) {
            reached_top = true;
            break;
        }
        if (*current == id) return moved_inside_itself();
        auto row = QV_TRY(pool.fetch_optional("SELECT parent_id FROM folders WHERE id = ?1", {*current}));
        // A parent id without a row also counts as the top here; `require_parent` below then
        // refuses it as not found.
        current = row ? QV_TRY(row->optional_text("parent_id")) : std::nullopt;
    }
    if (!reached_top) return moved_inside_itself();
    QV_TRY(require_parent(pool, parent));
    QV_TRY(pool.execute("UPDATE folders SET parent_id = ?2, updated_at = ?3 WHERE id = ?1", {id, parent, stored_now()}));
    return get_folder(pool, id);
}

Result<void> delete_folder_tree(Pool& pool, const std::filesystem::path& recordings_dir, std::string_view id,
                                bool recursive)
{
    std::lock_guard lock(pool.locks().folders);
    // Also settles that the folder exists: an unknown id ends here with not found, before anything
    // is deleted.
    auto folder = QV_TRY(get_folder(pool, id));
    if (!recursive && (folder.folder_count > 0 || folder.take_count > 0))
        return AppError::message(tr("That category is not empty. Confirm deleting it and everything inside.",
                                    "该分类不为空，确认后将删除分类及其中所有内容"));
    // Declared outside the block because the names are needed after the transaction has ended and
    // its connection has gone back to the pool.
    std::vector<std::string> files;
    {
        // One write transaction: a take filed into the subtree meanwhile cannot be deleted by the
        // cascade without its recording's name having been collected.
        auto tx = QV_TRY(pool.begin());
        // UNION (not UNION ALL) visits each folder once, so even a looped tree ends.
        auto rows = QV_TRY(tx.fetch_all("WITH RECURSIVE tree(id) AS (\n"
                                        "    SELECT ?1\n"
                                        "    UNION SELECT f.id FROM folders f JOIN tree ON f.parent_id = tree.id\n"
                                        ")\n"
                                        "SELECT audio_file FROM takes\n"
                                        "WHERE folder_id IN (SELECT id FROM tree) AND audio_file IS NOT NULL",
                                        {id}));
        files.reserve(rows.size());
        for (const auto& row : rows) files.push_back(QV_TRY(row.text("audio_file")));
        QV_TRY(tx.execute("DELETE FROM folders WHERE id = ?1", {id}));
        // Noted with the deletion: files that outlive it (the app ended first) go at the next start.
        QV_TRY(note_recordings_to_remove(tx, files));
        QV_TRY(tx.commit());
    }
    // Runs only after the commit, so a deletion that was rolled back never leaves takes without
    // their recordings.
    remove_deleted_recordings(pool, recordings_dir, std::move(files));
    return {};
}

Result<bool> clear_missing_current_folder(Pool& pool)
{
    bool cleared = false;
    QV_TRY(update_settings(pool, [&](AppSettings& settings) {
        // The callback answers true only when it has changed the settings; `cleared` carries the
        // same fact out to the caller.
        if (!settings.current_folder_id) return false;
        if (get_folder(pool, *settings.current_folder_id).ok()) return false;
        settings.current_folder_id.reset();
        cleared = true;
        return true;
    }));
    return cleared;
}

}  // namespace qv::db
