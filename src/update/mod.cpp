/*
 * Finds, fetches and installs a new version, then restarts the application into it. A background
 * task and the page's commands go through the same steps: build an updater, check, download,
 * verify, install. Both hold the update lock in `Pending` meanwhile, so that one waits for the
 * other. `check_update` leaves what it found in `Pending` for `install_update`, and a finished
 * install records its version there, after which a restart is what remains. Before restarting, a
 * caller must win `RestartSequence::begin` and then claim the microphone, in that order.
 */
#include "update/mod.h"

#include <algorithm>
#include <future>
#include <memory>

#include "db/settings.h"
#include "language.h"
#include "log.h"
#include "outside_text.h"
#include "update/restart.h"

namespace qv {

namespace {

// How a pass that did not fail ended: VersionWaiting ends the background task, NothingToDo lets it
// schedule another wake-up.
enum class PassEnd { NothingToDo, VersionWaiting };

// What the user reads of an updater failure: one sentence for each kind of failure.
std::string failure_text(UpdateFailure failure)
{
    switch (failure) {
    case UpdateFailure::Setup:
        return tr("Updates are not set up correctly in this build.", "此版本的更新设置有误，无法更新");
    // Shares the sentence after the switch, which also answers for a value outside the
    // enumeration.
    case UpdateFailure::Network:
        break;
    case UpdateFailure::Manifest:
        return tr("The update information from the server could not be read. Try again later.",
                  "无法读取服务器的更新信息，请稍后再试");
    case UpdateFailure::TooSlow:
        return tr("The update download was too slow and was stopped. Try again later.",
                  "更新下载过慢，已停止，请稍后再试");
    case UpdateFailure::TooLarge:
        return tr("The update is larger than expected, so it was not downloaded.",
                  "更新文件超出大小上限，未下载");
    case UpdateFailure::Signature:
        return tr("The update is not signed by Quorvane, so it was not installed.", "更新未经言舟签名，未安装");
    case UpdateFailure::VersionNotSigned:
        return tr("The update is not signed for the version offered, so it was not installed.",
                  "更新的签名与所提供的版本不符，未安装");
    case UpdateFailure::NotNewer:
        return tr("The update is not newer than this version, so it was not installed.",
                  "该更新不比当前版本新，未安装");
    case UpdateFailure::DiskFull:
        return tr("The disk is full. Free some space and try the update again.",
                  "磁盘空间不足，请清理空间后重试更新");
    case UpdateFailure::FolderNotWritable:
        return tr("Quorvane cannot write to the folder it is installed in, so it cannot update itself.",
                  "言舟无法写入其安装文件夹，无法自动更新");
    case UpdateFailure::NotInstalled:
        return tr("This copy of Quorvane is not installed in a folder of its own and cannot update itself.",
                  "此言舟副本未安装在独立文件夹中，无法自动更新");
    case UpdateFailure::DamagedBundle:
        return tr("The update is damaged, so it was not installed.", "更新包已损坏，未安装");
    case UpdateFailure::InstallFailed:
        return tr("The update could not be installed. Try again later.", "无法安装更新，请稍后再试");
    }
    return tr("Could not update. Check your connection and try again.", "更新失败，请检查网络后重试");
}

// The updater's detail goes to the log, the page sees the failure's own sentence.
AppError update_error(const UpdateError& updater_error)
{
    // Converting an error also logs it, so convert each failure once and pass the AppError on from
    // there.
    log::warn(update_target, "update: {}", updater_error.detail);
    return AppError::message(failure_text(updater_error.failure));
}

// A build made without an update address or an update key (the default) never updates itself: its
// check says so at once, and its background task ends.
bool updates_itself(const UpdaterOptions& options)
{
    return !options.endpoint.empty() && !options.pubkey.empty();
}

Result<Updater> build_updater(App& app)
{
    // Built anew for each check or install from the managed options, so a key that does not parse
    // shows up here as a Setup failure.
    auto updater = Updater::build(app.managed<UpdaterOptions>());
    if (!updater) return update_error(updater.error());
    return std::move(*updater);
}

// Downloads the bundle and checks its signature.
Result<BundleFile> fetch_verified(const Updater& updater, const Update& update,
                                  const Updater::ChunkCallback& on_chunk, const std::function<void()>& on_end)
{
    auto bundle = updater.download(update, on_chunk, on_end);
    if (!bundle) return update_error(bundle.error());
    // The bundle leaves this function only after its signature and signed version have passed; on
    // failure the local object is dropped with the return.
    if (auto verified = updater.verify(update, *bundle); !verified) return update_error(verified.error());
    return std::move(*bundle);
}

// Expects a bundle from `fetch_verified` and the update lock held: nothing is verified again here.
// The version is recorded only after the install succeeded, under its own mutex because
// `pending_update` reads it without the update lock.
Result<void> install_downloaded_update(Pending& pending, const Updater& updater, const Update& update,
                                       const BundleFile& bundle)
{
    if (auto installed = updater.install(bundle); !installed) return update_error(installed.error());
    std::lock_guard lock(pending.ready_mutex);
    pending.ready_version = update.version;
    return {};
}

// The download percentage, sent only when it changes (null, the size unknown, counts as a value).
class ProgressEvents {
public:
    explicit ProgressEvents(App& app) : m_app(app) {}

    void chunk(std::size_t length, std::optional<std::uint64_t> announced)
    {
        m_received += length;
        // Stays null when the size is unknown or announced as 0, which also avoids dividing by
        // zero. Otherwise the fraction is dropped: 3,000 of 8,000 bytes give 37. The cap keeps it
        // at 100 if more arrives than was announced.
        std::optional<int> percent;
        if (announced && *announced > 0)
            percent = static_cast<int>(std::min<std::uint64_t>(m_received * 100 / *announced, 100));
        // `m_last` is empty only before the first event, so a first null is still sent; after
        // that, a repeated null or percentage is not.
        if (m_last && *m_last == percent) return;
        m_last = percent;
        emit_update_progress(m_app, percent);
    }

    void end()
    {
        // Sent without comparing, so a download of unknown size, which reported null throughout,
        // still ends at 100.
        m_last = std::optional<int>(100);
        emit_update_progress(m_app, 100);
    }

private:
    App& m_app;
    std::uint64_t m_received {0};
    // The outer optional says whether an event was sent at all, the inner one holds what it said.
    std::optional<std::optional<int>> m_last;
};

// Sleeps on the application's clock, so that tests can move time on by hand.
void sleep_on_app_clock(App& app, std::chrono::milliseconds delay)
{
    // Shared with the callback, so that the promise outlives `set_value` even when the woken
    // thread has already left this function. The wait has no limit of its own.
    auto woken = std::make_shared<std::promise<void>>();
    auto future = woken->get_future();
    app.run_after(delay, [woken] { woken->set_value(); });
    future.wait();
}

// Tries before it sleeps, so a free microphone costs no delay. It returns with `mic_busy` set on
// the caller's behalf, however long that takes.
void wait_and_claim_microphone(App& app)
{
    while (!claim_microphone(app.state())) sleep_on_app_clock(app, microphone_retest);
}

std::filesystem::path restart_program(App& app)
{
    const auto& layout = app.managed<UpdaterOptions>().layout;
    if (layout) return layout->program_path();
    // No application folder of its own (a build tree): nothing was swapped, the program is where it was.
    std::error_code ec;
    // With the error code passed, a link that cannot be read gives an empty path instead of an
    // exception.
    return std::filesystem::read_symlink("/proc/self/exe", ec);
}

Result<PassEnd> update_pass(App& app)
{
    auto& pending = app.managed<Pending>();
    std::lock_guard lock(pending.update_lock);
    // Tested under the lock: while this pass waited for it, `install_update` may have installed a
    // version.
    if (pending.ready()) return PassEnd::VersionWaiting;

    auto updater = build_updater(app);
    if (!updater) return std::move(updater).error();
    auto found = updater->check();
    if (!found) return update_error(found.error());
    // Two layers: the outer result is a failed check, the empty optional inside it a check that
    // found nothing newer.
    if (!*found) return PassEnd::NothingToDo;
    const Update& update = **found;

    log::info(update_target, "downloading {}", update.version);
    // From here a concurrent `check_update` gets its answer at once. The guard's unlock forgets
    // the download again, on failure too.
    pending.update_lock.downloading(update);
    // Without callbacks, a background download sends the page no progress.
    auto bundle = fetch_verified(*updater, update, {}, {});
    if (!bundle) return std::move(bundle).error();
    if (auto installed = install_downloaded_update(pending, *updater, update, *bundle); !installed)
        return std::move(installed).error();
    log::info(update_target, "{} ready; it runs after a restart", update.version);
    // Both announcements follow the recording of the ready version, so a page that reacts with
    // `pending_update` already finds it.
    app.add_tray_update_item();
    app.emit("quorvane://update-ready", Json(update.version));
    return PassEnd::VersionWaiting;
}

}  // namespace

void UpdateLock::lock()
{
    // `m_mutex` only guards the fields and is released on return; the long-held lock is `m_held`.
    // It is not recursive: a holder that locks again waits for itself forever.
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return !m_held; });
    m_held = true;
}

void UpdateLock::unlock()
{
    {
        std::lock_guard lock(m_mutex);
        // Both fields change under one mutex, so a waiter cannot see a free lock that still names
        // a download.
        m_held = false;
        m_download.reset();
    }
    m_changed.notify_all();
}

void UpdateLock::downloading(const Update& update)
{
    {
        std::lock_guard lock(m_mutex);
        m_download = update;
    }
    // Wakes all waiters because they wait for different things: waking just one could pick a
    // thread in `lock`, which goes back to sleep, and leave one in `lock_unless_downloading`
    // asleep.
    m_changed.notify_all();
}

std::optional<Update> UpdateLock::lock_unless_downloading()
{
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return !m_held || m_download; });
    // Still held after the wait means that a download is named. The caller gets a copy of it and
    // must not unlock.
    if (m_held) return m_download;
    m_held = true;
    // An empty answer means that the caller now owns the lock and has to release it.
    return std::nullopt;
}

Result<bool> read_auto_update_setting(App& app)
{
    auto pool = app.state().pool;
    // An error here, or from the read below, does not stop updates: `update_task` goes on as if
    // the setting were on.
    if (!pool) return AppError::db("db.not_open", "the database is not open");
    auto settings = db::load_settings(*pool);
    if (!settings) return std::move(settings).error();
    return settings->auto_update;
}

void configure_updater(App& app, const UpdaterConfig& config)
{
    // Replaced without a lock, so this must happen before the background task or a command reads
    // the options.
    app.managed<UpdaterOptions>() = updater_options(config);
}

namespace {

// The folders of installs cut short (the process killed) beside `root`; what cannot go is only logged.
void clear_left_installs(const std::filesystem::path& root)
{
    auto left = remove_left_installs(root);
    if (left.removed)
        log::info(update_target, "removed {} unfinished update folder(s) left beside {}", left.removed, root.string());
    for (const auto& failure : left.failures)
        log::warn(update_target, "could not remove what an unfinished update left: {}", clean_control_codes(failure));
}

}  // namespace

void start_update_task(App& app, AutoUpdateReader read_auto_update)
{
    // The clean-up and the first pass run in the spawned task, not on the caller's thread. `app`
    // is captured by reference and must outlive it.
    app.spawn([&app, read = std::move(read_auto_update)] {
        // Before the first check, so that no download of this run is under way yet.
        if (const auto& layout = app.managed<UpdaterOptions>().layout) {
            if (auto removed = remove_left_downloads(layout->root))
                log::info(update_target, "removed {} unfinished download(s) left beside {}", removed, layout->root.string());
            clear_left_installs(layout->root);
        }
        update_task(app, read);
    });
}

void update_task(App& app, const AutoUpdateReader& read_auto_update)
{
    // Ends the task for good, since nothing schedules another wake-up.
    if (!updates_itself(app.managed<UpdaterOptions>())) {
        log::info(update_target, "this build does not update itself: it has no update address or key");
        return;
    }
    // Settings that cannot be read count as automatic updates on.
    auto enabled = read_auto_update(app);
    // The error is tested first because `*enabled` may only be read on success. With the setting
    // off, the pass is skipped but the next wake-up is still scheduled, so turning it on takes
    // effect within one period.
    if (!enabled || *enabled) {
        auto pass = update_pass(app);
        if (!pass)
            log::warn(update_target, "update check: {}", error_message(pass.error()));
        else if (*pass == PassEnd::VersionWaiting)
            return;
    }
    // Reached after a failed pass too. The period counts from the end of this pass, and the reader
    // is captured by copy because the reference may be gone by then.
    app.run_after(update_period, [&app, read_auto_update] { update_task(app, read_auto_update); });
}

Result<Json> check_update(App& app)
{
    auto& pending = app.managed<Pending>();
    auto ready_answer = [](const std::string& version) { return Json {{"state", "ready"}, {"version", version}}; };
    auto available_answer = [&pending](Update update) {
        // Copied before the move below empties the update. Storing it replaces what an earlier
        // check found.
        auto version = update.version;
        std::lock_guard checked(pending.checked_mutex);
        pending.checked_update = std::move(update);
        return Json {{"state", "available"}, {"version", version}};
    };
    // This branch runs without the lock, so the download may have been installed in between; hence
    // the ready test first. If the update is stored and the user installs it, `install_update`
    // waits for the lock, then skips the download if that install succeeded or fetches the bundle
    // itself if not.
    if (auto downloading = pending.update_lock.lock_unless_downloading()) {
        if (auto ready = pending.ready()) return ready_answer(*ready);
        return available_answer(std::move(*downloading));
    }
    // `lock_unless_downloading` already took the lock, so the guard only releases it; locking
    // again would never return.
    std::lock_guard lock(pending.update_lock, std::adopt_lock);
    if (auto ready = pending.ready()) return ready_answer(*ready);
    // The page's answer for a build that does not update itself ("This build does not update itself.").
    if (!updates_itself(app.managed<UpdaterOptions>())) return Json {{"state", "development"}};

    auto updater = build_updater(app);
    if (!updater) return std::move(updater).error();
    auto found = updater->check();
    if (!found) return update_error(found.error());
    // Leaves an update stored by an earlier check in place.
    if (!*found) return Json {{"state", "upToDate"}};
    return available_answer(std::move(**found));
}

Result<Json> install_update(App& app)
{
    auto& pending = app.managed<Pending>();
    {
        // The inner block releases the lock before the wait for the microphone, so that checks are
        // not held up by a long run.
        std::lock_guard lock(pending.update_lock);
        if (!pending.ready()) {
            // Taken out, not copied: after a failed download or install the page has to check
            // again.
            auto update = pending.take_checked();
            if (!update) return AppError::message(tr("Check for updates again.", "请重新检查更新"));
            auto updater = build_updater(app);
            if (!updater) return std::move(updater).error();

            log::info(update_target, "downloading {}", update->version);
            pending.update_lock.downloading(*update);
            // Declared outside the call because both callbacks refer to it for as long as the
            // download runs.
            ProgressEvents progress(app);
            auto bundle = fetch_verified(
                *updater, *update,
                [&](std::size_t length, std::optional<std::uint64_t> announced) { progress.chunk(length, announced); },
                [&] { progress.end(); });
            if (!bundle) return std::move(bundle).error();
            log::info(update_target, "{} downloaded", update->version);
            if (auto installed = install_downloaded_update(pending, *updater, *update, *bundle); !installed)
                return std::move(installed).error();
        }
    }
    // A restart already under way (the tray item or `restart_to_update`) ends this process.
    if (!app.managed<RestartSequence>().begin()) return Json(nullptr);
    // Claimed, not just tested: no run may start between this test and the restart.
    wait_and_claim_microphone(app);
    restart_for_update(app);
    return Json(nullptr);
}

Json pending_update(App& app)
{
    // Does not take the update lock, so it answers even during a download.
    auto ready = app.managed<Pending>().ready();
    return ready ? Json(*ready) : Json(nullptr);
}

void emit_update_progress(App& app, std::optional<int> percent)
{
    app.emit("quorvane://update-progress", percent ? Json(*percent) : Json(nullptr));
}

bool claim_microphone(AppState& state)
{
    // The expected value, which a failed exchange overwrites. Test and set are one atomic step, so
    // two callers cannot both claim a free microphone.
    bool free = false;
    return state.mic_busy.compare_exchange_strong(free, true);
}

void restart_for_update(App& app)
{
    auto finished = std::make_shared<std::promise<void>>();
    auto future = finished->get_future();
    auto dispatched = app.dispatch_to_main_thread([&app, finished] {
        auto program = restart_program(app);
        if (auto restarted = app.managed<RestartSequence>().run(program); !restarted) {
            // The clean-up steps have run (audio stopped, pool closed): this process cannot go on.
            log::error(update_target, "could not restart: {}", error_message(restarted.error()));
            // `run` flushed the log before the exec, so the error just logged needs a flush of its
            // own before quitting.
            log::Logger::global().flush();
            app.quit(1);
        }
        // Reached when an injected exec returns, or when `quit` does; it releases the waiting
        // caller.
        finished->set_value();
    });
    if (!dispatched) {
        log::error(update_target, "could not restart: {}", error_message(dispatched.error()));
        // The action was not accepted, so nothing would fulfil the promise and waiting would never
        // end.
        return;
    }
    // A caller already on the main thread depends on the dispatch having run the action before it
    // returned.
    future.wait();
}

void restart_when_microphone_free(App& app)
{
    // A restart is already under way; that caller sees it through.
    if (!app.managed<RestartSequence>().begin()) return;
    if (claim_microphone(app.state())) {
        restart_for_update(app);
        return;
    }
    // Never wait on the main thread: a run that holds the microphone needs it to finish.
    app.spawn([&app] {
        wait_and_claim_microphone(app);
        restart_for_update(app);
    });
}

void register_update_commands(CommandTable& table)
{
    table.set_body("check_update", [](App& app, const CommandRequest&) -> Result<Reply> {
        auto answer = check_update(app);
        if (!answer) return std::move(answer).error();
        return Reply {std::move(*answer)};
    });
    table.set_body("install_update", [](App& app, const CommandRequest&) -> Result<Reply> {
        auto answer = install_update(app);
        if (!answer) return std::move(answer).error();
        return Reply {std::move(*answer)};
    });
    table.set_body("restart_to_update", [](App& app, const CommandRequest&) -> Result<Reply> {
        // With the microphone free, the restart comes before any reply; otherwise null is answered
        // while a task waits.
        restart_when_microphone_free(app);
        return Reply {Json(nullptr)};
    });
    table.set_body("pending_update", [](App& app, const CommandRequest&) -> Result<Reply> {
        return Reply {pending_update(app)};
    });
}

}  // namespace qv
