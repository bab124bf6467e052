#include "kept_recording.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <chrono>
#include <system_error>

#include "audio/wav.h"
#include "db/mod.h"
#include "db/patience.h"
#include "db/settings.h"
#include "db/stored_time.h"
#include "error_texts.h"
#include "language.h"
#include "log.h"
#include "recordings.h"

namespace qv {

namespace {

constexpr std::string_view log_target = "quorvane_lib::recordings";

// Why the recording could not be written into `dir`, judged from the folder as it is now.
std::string write_failure_reason(const std::filesystem::path& dir, std::size_t bytes)
{
    std::error_code ec;
    if (!std::filesystem::is_directory(dir, ec))
        return tr("the recordings folder is missing or is not a folder", "录音文件夹不存在或不是文件夹");
    auto space = std::filesystem::space(dir, ec);
    if (!ec && space.available < bytes) return tr("the disk is full", "磁盘已满");
    return tr("the recordings folder cannot be written to", "录音文件夹无法写入");
}

}  // namespace

PendingRecording write_pending_recording(const std::filesystem::path& dir, std::string_view wav)
{
    PendingRecording pending {db::new_id(), std::nullopt, std::nullopt};
    auto name = fmt::format("{}.wav", pending.id);
    auto path = recording_path(dir, name);
    auto failure = path ? write_recording_file(*path, wav) : std::optional<std::string>("unusable name");
    if (!failure) {
        pending.file = std::move(name);
        return pending;
    }
    log::warn(log_target, "could not save the recording: {}", *failure);
    pending.failure = write_failure_reason(dir, wav.size());
    return pending;
}

std::string interrupted_take_message()
{
    return error_sentence("take.interrupted");
}

Result<db::Take> store_take_patiently(const std::function<Result<db::Take>()>& store, std::chrono::seconds patience)
{
    return db::write_patiently("take", store, patience);
}

std::string database_failure_reason(const AppError& error)
{
    switch (db::sqlite_code(error)) {
    case SQLITE_FULL: return tr("the disk is full", "磁盘已满");
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return tr("another program is using the history database", "其他程序正在使用历史数据库");
    case SQLITE_READONLY: return tr("the history database is read-only", "历史数据库为只读");
    default: return tr("the history database could not be written", "历史数据库无法写入");
    }
}

AppError take_not_saved(const AppError& cause, bool recording_kept)
{
    auto reason = database_failure_reason(cause);
    if (recording_kept)
        return AppError::message(
            tr(fmt::format("Your text was pasted, but it could not be saved to History because {}. Its recording is "
                           "kept and will appear in History the next time Quorvane starts.",
                           reason),
               fmt::format("文字已粘贴，但因{}未能保存到历史记录。录音已保留，下次启动言舟时会出现在历史记录中。", reason)));
    return AppError::message(tr(fmt::format("Your text was pasted, but it could not be saved to History because {}.", reason),
                                fmt::format("文字已粘贴，但因{}未能保存到历史记录。", reason)));
}

AppError recording_not_kept(std::string_view reason)
{
    return AppError::message(
        tr(fmt::format("Your text was pasted and saved, but its recording could not be kept because {}.", reason),
           fmt::format("文字已粘贴并保存，但因{}未能保留录音。", reason)));
}

Result<std::size_t> recover_interrupted_recordings(db::Pool& pool, const std::filesystem::path& dir)
{
    // A recording whose take exists (as its audio file, or by its id) was given up on purpose
    // (retention, a recording setting of "off"): it is no interrupted run's. Nor is a file written since
    // the folder was listed: that is a run of now.
    std::size_t recovered = 0;
    auto unclaimed = QV_TRY(recordings_no_take_knows(pool, dir, true));
    if (unclaimed.empty()) return recovered;

    // Where the settings keep no recordings, an interrupted run's file goes instead: without it the
    // take would hold neither text nor anything to transcribe.
    auto settings = QV_TRY(db::load_settings(pool));
    bool keeps_recordings = settings.history_retention != db::RetentionPolicy::Off &&
                            settings.recording_retention != db::RetentionPolicy::Off;

    for (const auto& name : unclaimed) {
        auto path = dir / name;
        auto bytes = read_recording(dir, name);
        if (!bytes) continue;
        auto samples = audio::decode_wav(*bytes);
        if (!samples || samples->empty()) continue;
        if (!keeps_recordings) {
            remove_recordings(dir, {name});
            continue;
        }

        std::error_code time_ec;
        auto written = std::filesystem::last_write_time(path, time_ec);
        auto created_at = time_ec ? db::stored_now()
                                  : db::stored_time(std::chrono::time_point_cast<std::chrono::system_clock::duration>(
                                        std::chrono::file_clock::to_sys(written)));
        db::NewTake take;
        take.status = "error";
        take.error = interrupted_take_message();
        // The samples count as 16 kHz, as everywhere a recording is read back.
        take.duration_ms = static_cast<std::int64_t>(samples->size()) * 1000 / 16000;
        take.peaks = audio::waveform_peaks(*samples);
        QV_TRY(db::insert_prepared_take(pool, name.substr(0, 36), std::move(take), name, std::move(created_at)));
        ++recovered;
    }
    return recovered;
}

}  // namespace qv
