#include "db/takes.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <system_error>

#include "db/json_text.h"
#include "db/search_index.h"
#include "error_texts.h"
#include "language.h"
#include "log.h"
#include "recordings.h"
#include "word_count.h"

namespace qv::db {

namespace {

constexpr std::string_view log_target = "quorvane_lib::db::takes";

Json optional_json(const std::optional<std::string>& value)
{
    return value ? Json(*value) : Json(nullptr);
}

// The recording's file name once it has been written; a failure is logged and leaves none.
std::optional<std::string> save_recording(const std::filesystem::path& dir, const std::string& id, const std::string& audio)
{
    auto name = fmt::format("{}.wav", id);
    auto path = recording_path(dir, name);
    if (!path) {
        log::warn(log_target, "{}", tr("that recording has an unusable name", "录音文件名无效"));
        return std::nullopt;
    }
    if (auto failure = write_recording_file(*path, audio)) {
        // The recording, not the microphone, failed: the text carries no "microphone:" prefix.
        log::warn(log_target, "{}",
                  tr(fmt::format("could not save the recording: {}", *failure), fmt::format("无法保存录音：{}", *failure)));
        return std::nullopt;
    }
    return name;
}

// The take's row; the word count is that of `output`. The folder may have been deleted while the run
// was recording: the take then goes into no folder rather than being lost to the folder reference.
template <class Db>
Result<void> insert_take_row(Db& db, const std::string& id, const NewTake& take,
                             const std::optional<std::string>& audio_file, const std::string& created_at)
{
    auto words = static_cast<std::int64_t>(count_words(take.output));
    QV_TRY(db.execute(
        "INSERT INTO takes (id, folder_id, transcript, output, duration_ms, latency_ms, word_count,\n"
        "                   transcription_model, status, error, audio_file, peaks, created_at)\n"
        "VALUES (?1, (SELECT id FROM folders WHERE id = ?2), ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)",
        {id, take.folder_id, take.transcript, take.output, take.duration_ms, take.latency_ms, words,
         take.transcription_model, take.status, take.error, audio_file, take.peaks, created_at}));
    return {};
}

AppError take_not_found()
{
    return AppError::not_found(tr("that take", "这条记录"));
}

// How many of the newest takes a search with this limit reads first, and from how many takes holding
// the needle's trigrams on the newest-first scan is quicker than reading each of them (it meets enough
// matches early, or, without a limit, reads the rows in order). Counting them costs microseconds each.
std::int64_t newest_first_rows(std::int64_t limit)
{
    constexpr std::int64_t floor = 1000;
    constexpr std::int64_t unlimited = 20000;
    if (limit < 0) return unlimited;
    return limit > floor / 4 ? std::min<std::int64_t>(limit, INT64_MAX / 4) * 4 : floor;
}

// The search's rows found through the search index: the takes holding every trigram of the needle's
// literal runs, kept only where the same LIKE as the scan's holds, newest first. None when the index
// cannot narrow this needle, when so many takes hold the trigrams that the scan is quicker, or when
// the index fails (a damaged one is rebuilt); the caller then scans as before.
std::optional<std::vector<Row>> search_through_index(Pool& pool, std::string_view needle, const std::string& pattern,
                                                     std::int64_t limit)
{
    auto query = search_index_query(needle);
    if (!query) return std::nullopt;
    auto found = [&]() -> Result<std::optional<std::vector<Row>>> {
        // A needle that most takes hold fills the list from the newest few: those are read first, as
        // the index would have to read every take holding it.
        if (limit >= 0) {
            // The bound is read from the index on created_at alone; no take older than it is read.
            auto newest = QV_TRY(pool.fetch_all(
                "SELECT * FROM takes\n"
                "WHERE created_at >= (SELECT created_at FROM takes ORDER BY created_at DESC LIMIT 1 OFFSET ?3)\n"
                "  AND (transcript LIKE ?1 OR output LIKE ?1)\n"
                "ORDER BY created_at DESC LIMIT ?2",
                {pattern, limit, newest_first_rows(limit) - 1}));
            if (static_cast<std::int64_t>(newest.size()) == limit) return std::optional<std::vector<Row>> {std::move(newest)};
        }
        auto cap = newest_first_rows(limit);
        auto hits = QV_TRY(pool.fetch_optional(
            "SELECT COUNT(*) AS n FROM (SELECT rowid FROM takes_search WHERE takes_search MATCH ?1 LIMIT ?2)",
            {*query, cap}));
        if (hits && QV_TRY(hits->integer("n")) >= cap) return std::optional<std::vector<Row>> {};
        return std::optional<std::vector<Row>> {QV_TRY(pool.fetch_all(
            "SELECT t.* FROM takes_search s JOIN takes_search_keys k ON k.key = s.rowid JOIN takes t ON t.id = k.take_id\n"
            "WHERE takes_search MATCH ?1 AND (t.transcript LIKE ?2 OR t.output LIKE ?2)\n"
            "ORDER BY t.created_at DESC LIMIT ?3",
            {*query, pattern, limit}))};
    }();
    if (found) return std::move(*found);
    log::warn(log_target, "search index: {}; searching every take", error_message(found.error()));
    if (is_corruption(found.error()))
        if (auto rebuilt = rebuild_search_index(pool); !rebuilt)
            log::warn(log_target, "could not rebuild the search index: {}", error_message(rebuilt.error()));
    return std::nullopt;
}

}  // namespace

Result<Take> insert_take(Pool& pool, const std::filesystem::path& recordings_dir, NewTake take)
{
    auto id = new_id();
    std::optional<std::string> audio_file;
    if (take.audio) audio_file = save_recording(recordings_dir, id, *take.audio);
    return insert_prepared_take(pool, id, std::move(take), std::move(audio_file));
}

Result<Take> insert_prepared_take(Pool& pool, const std::string& id, NewTake take, std::optional<std::string> audio_file,
                                  std::optional<std::string> created_at)
{
    if (!created_at) created_at = stored_now();
    // A damaged search index must not cost the user the take: it is rebuilt and the take stored.
    QV_TRY(mending_search_index(pool, [&] { return insert_take_row(pool, id, take, audio_file, *created_at); }));
    return get_take(pool, id);
}

Result<Take> insert_prepared_take(Pool& pool, const std::string& id, NewTake take, std::optional<std::string> audio_file,
                                  const UsageRecord& usage)
{
    auto created_at = stored_now();
    QV_TRY(mending_search_index(pool, [&]() -> Result<void> {
        auto tx = QV_TRY(pool.begin());
        QV_TRY(insert_usage(tx, usage));
        QV_TRY(insert_take_row(tx, id, take, audio_file, created_at));
        return tx.commit();
    }));
    return get_take(pool, id);
}

Result<void> insert_prepared_takes(Pool& pool, const std::vector<PreparedTake>& takes)
{
    if (takes.empty()) return {};
    return mending_search_index(pool, [&]() -> Result<void> {
        auto tx = QV_TRY(pool.begin());
        for (const auto& take : takes)
            QV_TRY(insert_take_row(tx, take.id, take.take, take.audio_file, take.created_at ? *take.created_at : stored_now()));
        return tx.commit();
    });
}

Result<Take> get_take(Pool& pool, std::string_view id)
{
    auto row = QV_TRY(pool.fetch_optional("SELECT * FROM takes WHERE id = ?1", {id}));
    if (!row) return take_not_found();
    return read_take_row(*row);
}

Result<Take> read_take_row(const Row& row)
{
    Take t;
    t.id = QV_TRY(row.text("id"));
    t.transcript = QV_TRY(row.text("transcript"));
    t.output = QV_TRY(row.text("output"));
    t.duration_ms = QV_TRY(row.integer("duration_ms"));
    t.latency_ms = QV_TRY(row.integer("latency_ms"));
    t.word_count = QV_TRY(row.integer("word_count"));
    t.transcription_model = QV_TRY(row.text("transcription_model"));
    t.status = QV_TRY(row.text("status"));
    t.error = QV_TRY(row.optional_text("error"));
    // Shown in the interface language of now, whichever it was stored in.
    if (t.error) t.error = restate_error(*t.error);
    t.audio_file = QV_TRY(row.optional_text("audio_file"));
    t.folder_id = QV_TRY(row.optional_text("folder_id"));
    t.peaks = QV_TRY(row.optional_text("peaks"));
    t.created_at = QV_TRY(row.text("created_at"));
    return t;
}

Result<std::vector<Take>> collect_take_rows(const std::vector<Row>& rows)
{
    return collect_rows<Take>(rows, read_take_row);
}

Json take_to_json(const Take& t)
{
    Json out = Json::object();
    out["id"] = t.id;
    out["transcript"] = t.transcript;
    out["output"] = t.output;
    out["durationMs"] = t.duration_ms;
    out["latencyMs"] = t.latency_ms;
    out["wordCount"] = t.word_count;
    out["transcriptionModel"] = t.transcription_model;
    out["status"] = t.status;
    out["error"] = optional_json(t.error);
    out["audioFile"] = optional_json(t.audio_file);
    out["folderId"] = optional_json(t.folder_id);
    out["peaks"] = optional_json(t.peaks);
    out["createdAt"] = t.created_at;
    return out;
}

void serialize_take(const Take& t, std::string& out)
{
    // Written as text in take_to_json's key order; bytes that are not UTF-8 become U+FFFD.
    out += "{\"id\":";
    append_json_string(out, t.id);
    out += ",\"transcript\":";
    append_json_string(out, t.transcript);
    out += ",\"output\":";
    append_json_string(out, t.output);
    out += ",\"durationMs\":";
    append_json_integer(out, t.duration_ms);
    out += ",\"latencyMs\":";
    append_json_integer(out, t.latency_ms);
    out += ",\"wordCount\":";
    append_json_integer(out, t.word_count);
    out += ",\"transcriptionModel\":";
    append_json_string(out, t.transcription_model);
    out += ",\"status\":";
    append_json_string(out, t.status);
    out += ",\"error\":";
    append_json_optional(out, t.error);
    out += ",\"audioFile\":";
    append_json_optional(out, t.audio_file);
    out += ",\"folderId\":";
    append_json_optional(out, t.folder_id);
    out += ",\"peaks\":";
    append_json_optional(out, t.peaks);
    out += ",\"createdAt\":";
    append_json_string(out, t.created_at);
    out += '}';
}

std::string takes_to_json(const std::vector<Take>& takes)
{
    std::string out = "[";
    std::size_t size = 2;
    for (const auto& t : takes) size += 220 + t.transcript.size() + t.output.size() + (t.peaks ? t.peaks->size() : 0);
    out.reserve(size);
    for (std::size_t i = 0; i < takes.size(); ++i) {
        if (i) out += ',';
        serialize_take(takes[i], out);
    }
    out += ']';
    return out;
}

Json takes_json_array(const std::vector<Take>& takes)
{
    Json out = Json::array();
    for (const auto& t : takes) out.push_back(take_to_json(t));
    return out;
}

Result<std::vector<Take>> list_takes(Pool& pool, const std::optional<std::string>& folder_id,
                                     std::optional<std::int64_t> limit, const std::optional<std::string>& search)
{
    std::int64_t n = limit.value_or(default_list_limit);
    std::string_view needle = search ? trim_white_space(*search) : std::string_view {};
    std::vector<Row> rows;
    if (!needle.empty()) {
        auto pattern = fmt::format("%{}%", needle);
        auto narrowed = search_through_index(pool, needle, pattern, n);
        if (narrowed) {
            rows = std::move(*narrowed);
        } else {
            rows = QV_TRY(pool.fetch_all("SELECT * FROM takes WHERE transcript LIKE ?1 OR output LIKE ?1\n"
                                         "ORDER BY created_at DESC LIMIT ?2",
                                         {pattern, n}));
        }
    } else if (folder_id) {
        rows = QV_TRY(pool.fetch_all("SELECT * FROM takes WHERE folder_id = ?1 ORDER BY created_at DESC LIMIT ?2",
                                     {*folder_id, n}));
    } else {
        rows = QV_TRY(pool.fetch_all("SELECT * FROM takes ORDER BY created_at DESC LIMIT ?1", {n}));
    }
    return collect_take_rows(rows);
}

Result<std::vector<Take>> takes_between(Pool& pool, std::string_view from, std::string_view to)
{
    auto rows = QV_TRY(pool.fetch_all(
        "SELECT * FROM takes WHERE created_at >= ?1 AND created_at < ?2 ORDER BY created_at DESC",
        {normalize_time_bound(from), normalize_time_bound(to)}));
    return collect_take_rows(rows);
}

Result<Take> edit_take(Pool& pool, std::string_view id, std::string_view text)
{
    auto trimmed = trim_white_space(text);
    QV_TRY(mending_search_index(pool, [&] {
        return pool.execute("UPDATE takes SET output = ?2, word_count = ?3 WHERE id = ?1",
                            {id, trimmed, static_cast<std::int64_t>(count_words(trimmed))});
    }));
    return get_take(pool, id);
}

Result<void> set_take_error(Pool& pool, std::string_view id, std::string_view error)
{
    QV_TRY(pool.execute("UPDATE takes SET error = ?2 WHERE id = ?1", {id, error}));
    return {};
}

Result<void> store_retranscription(Executor& db, std::string_view id, std::string_view text, std::int64_t duration_ms,
                                   std::string_view model, std::string_view peaks)
{
    QV_TRY(db.execute("UPDATE takes SET transcript = ?2, output = ?2, word_count = ?3, duration_ms = ?4, "
                      "transcription_model = ?5, peaks = ?6, status = 'ok', error = NULL WHERE id = ?1",
                      {id, text, static_cast<std::int64_t>(count_words(text)), duration_ms, model, peaks}));
    return {};
}

Result<std::optional<std::string>> take_audio_file(Pool& pool, std::string_view id)
{
    auto row = QV_TRY(pool.fetch_optional("SELECT audio_file FROM takes WHERE id = ?1", {id}));
    if (!row) return std::optional<std::string> {};
    return row->optional_text("audio_file");
}

Result<Take> move_take(Pool& pool, std::string_view id, const std::optional<std::string>& folder_id)
{
    QV_TRY(pool.execute("UPDATE takes SET folder_id = ?2 WHERE id = ?1", {id, folder_id}));
    return get_take(pool, id);
}

Result<void> delete_take(Pool& pool, const std::filesystem::path& recordings_dir, std::string_view id)
{
    QV_TRY(delete_takes(pool, recordings_dir, {std::string(id)}));
    return {};
}

Result<std::int64_t> delete_takes(Pool& pool, const std::filesystem::path& recordings_dir,
                                  const std::vector<std::string>& ids)
{
    std::int64_t deleted = 0;
    std::vector<std::string> files;
    QV_TRY(mending_search_index(pool, [&]() -> Result<void> {
        deleted = 0;
        files.clear();
        auto tx = QV_TRY(pool.begin());
        for (const auto& id : ids) {
            // One statement reads the recording's name and removes the row, so the two cannot drift apart.
            auto row = QV_TRY(tx.fetch_optional("DELETE FROM takes WHERE id = ?1 RETURNING audio_file", {id}));
            if (!row) continue;
            ++deleted;
            if (auto file = QV_TRY(row->optional_text("audio_file"))) files.push_back(std::move(*file));
        }
        // Noted with the deletion: if the app ends before the files are gone, the next start removes them
        // instead of taking them for recordings of interrupted dictations.
        QV_TRY(note_recordings_to_remove(tx, files));
        return tx.commit();
    }));
    remove_deleted_recordings(pool, recordings_dir, std::move(files));
    return deleted;
}

Result<TakeStats> take_stats(Pool& pool, const WallClock& now)
{
    // The index idx_takes_stats (status, word_count, duration_ms), made when the database is opened,
    // covers the totals: they read it instead of every row with its texts.
    auto totals = QV_TRY(pool.fetch_optional(
        "SELECT COUNT(*) AS total_runs, COALESCE(SUM(word_count), 0) AS total_words,\n"
        "       COALESCE(SUM(duration_ms), 0) AS total_audio_ms\n"
        "FROM takes WHERE status = 'ok'"));
    auto instant = now();
    auto day = stored_time(instant).substr(0, 10);
    auto next_day = stored_time(instant + std::chrono::hours(24)).substr(0, 10);
    // The range lets the index on created_at serve; LIKE keeps the count exact to the day's prefix.
    auto today = QV_TRY(pool.fetch_optional(
        "SELECT COUNT(*) AS runs FROM takes\n"
        "WHERE status = 'ok' AND created_at >= ?2 AND created_at < ?3 AND created_at LIKE ?1",
        {day + "%", day, next_day}));
    TakeStats stats;
    if (totals) {
        stats.total_runs = QV_TRY(totals->integer("total_runs"));
        stats.total_words = QV_TRY(totals->integer("total_words"));
        stats.total_audio_ms = QV_TRY(totals->integer("total_audio_ms"));
    }
    if (today) stats.runs_today = QV_TRY(today->integer("runs"));
    return stats;
}

Json take_stats_json(const TakeStats& s)
{
    Json out = Json::object();
    out["totalRuns"] = s.total_runs;
    out["totalWords"] = s.total_words;
    out["totalAudioMs"] = s.total_audio_ms;
    out["runsToday"] = s.runs_today;
    return out;
}

}  // namespace qv::db
