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

namespace {

// The most takes one transaction of the recovery stores, and the longest it spends reading files for
// one: the database is held only as long as the batch's INSERTs take, and the History follows along.
constexpr std::size_t batch_takes = 200;
constexpr auto batch_reading = std::chrono::milliseconds(250);

struct Readable {
    std::vector<float> samples;
    std::optional<std::string> mended;  // the whole file again, where a crash cut it short
};

// The recording's samples, or why it cannot be read (the file is then kept as it is).
Result<Readable> read_for_recovery(const std::filesystem::path& dir, const std::string& name)
{
    auto bytes = QV_TRY(read_recording(dir, name));
    Readable readable;
    auto samples = audio::decode_wav(bytes);
    if (!samples) {
        readable.mended = audio::mend_cut_wav(bytes);
        if (!readable.mended) return std::move(samples).error();
        samples = audio::decode_wav(*readable.mended);
        if (!samples) return std::move(samples).error();
    }
    if (samples->empty()) return AppError::message("it holds no sound");
    readable.samples = std::move(*samples);
    return readable;
}

// Puts the mended recording in place of the cut one in one step (a file beside it, renamed over it),
// keeping the time it was written. On any failure the cut file stays as it was.
std::optional<std::string> replace_with_mended(const std::filesystem::path& path, const std::string& mended,
                                               std::optional<std::filesystem::file_time_type> written)
{
    auto beside = path;
    beside += ".mending";
    if (auto failure = write_recording_file(beside, mended)) return failure;
    std::error_code ec;
    std::filesystem::rename(beside, path, ec);
    if (ec) {
        std::filesystem::remove(beside, ec);
        return ec.message();
    }
    if (written) std::filesystem::last_write_time(path, *written, ec);
    return std::nullopt;
}

}  // namespace

Result<Recovery> recover_interrupted_recordings(db::Pool& pool, const std::filesystem::path& dir,
                                                const std::vector<std::string>& names, const std::atomic<bool>& stop,
                                                const std::function<void()>& on_batch)
{
    Recovery recovery;
    if (names.empty()) return recovery;

    // Where the settings keep no recordings, an interrupted run's file goes instead: without it the
    // take would hold neither text nor anything to transcribe.
    auto settings = QV_TRY(db::load_settings(pool));
    bool keeps_recordings = settings.history_retention != db::RetentionPolicy::Off &&
                            settings.recording_retention != db::RetentionPolicy::Off;

    std::vector<db::PreparedTake> batch;
    auto batch_began = std::chrono::steady_clock::now();
    auto store_batch = [&]() -> Result<void> {
        if (batch.empty()) return {};
        QV_TRY(db::insert_prepared_takes(pool, batch));
        recovery.recovered += batch.size();
        batch.clear();
        if (on_batch) on_batch();
        return {};
    };

    for (const auto& name : names) {
        if (stop.load()) {
            recovery.stopped = true;
            break;
        }
        auto path = dir / name;
        auto readable = read_for_recovery(dir, name);
        if (!readable) {
            // Never removed: what cannot be read may still be the user's recording.
            ++recovery.kept;
            log::warn(log_target, "kept {} as it is: it cannot be read as a recording ({})", path.string(),
                      error_message(readable.error()));
            continue;
        }
        if (!keeps_recordings) {
            remove_recordings(dir, {name});
            continue;
        }

        std::error_code time_ec;
        auto written = std::filesystem::last_write_time(path, time_ec);
        if (readable->mended) {
            auto failure = replace_with_mended(path, *readable->mended,
                                               time_ec ? std::nullopt : std::optional<std::filesystem::file_time_type>(written));
            if (failure) {
                ++recovery.kept;
                log::warn(log_target, "kept {} as it is: its recording was cut short and could not be mended ({})",
                          path.string(), *failure);
                continue;
            }
            log::info(log_target, "{} was cut short; its {} sample(s) were kept", path.string(), readable->samples.size());
        }
        auto created_at = time_ec ? db::stored_now()
                                  : db::stored_time(std::chrono::time_point_cast<std::chrono::system_clock::duration>(
                                        std::chrono::file_clock::to_sys(written)));
        db::NewTake take;
        take.status = "error";
        take.error = interrupted_take_message();
        // The samples count as 16 kHz, as everywhere a recording is read back.
        take.duration_ms = static_cast<std::int64_t>(readable->samples.size()) * 1000 / 16000;
        take.peaks = audio::waveform_peaks(readable->samples);
        batch.push_back({name.substr(0, 36), std::move(take), name, std::move(created_at)});
        if (batch.size() >= batch_takes || std::chrono::steady_clock::now() - batch_began >= batch_reading) {
            QV_TRY(store_batch());
            batch_began = std::chrono::steady_clock::now();
        }
    }
    QV_TRY(store_batch());
    return recovery;
}

}  // namespace qv
