#include "pipeline.h"

#include <fmt/format.h>

#include <exception>
#include <future>
#include <memory>

#include "ai/presets.h"
#include "db/patience.h"
#include "db/search_index.h"
#include "db/stored_time.h"
#include "db/takes.h"
#include "db/usage.h"
#include "desktop.h"
#include "error_texts.h"
#include "kept_recording.h"
#include "recordings.h"
#include "language.h"
#include "log.h"
#include "word_count.h"

namespace qv {

namespace {

using std::chrono::duration_cast;
using std::chrono::milliseconds;

RunClaims& claims(App& app)
{
    return app.managed<RunClaims>();
}

enum class ClaimFor { Run, Reset };

// Claims the microphone by a compare-and-exchange of mic_busy; 0 when someone holds it.
std::uint64_t claim_microphone(App& app, ClaimFor purpose)
{
    auto& c = claims(app);
    std::lock_guard lock(c.mutex);
    bool expected = false;
    if (!app.state().mic_busy.compare_exchange_strong(expected, true)) return 0;
    c.holder = ++c.issued;
    if (purpose == ClaimFor::Run) c.newest_run = c.holder;
    return c.holder;
}

// Frees the microphone, but only for the claim that holds it. Caller holds the claims mutex.
void release_locked(App& app, RunClaims& c, std::uint64_t claim)
{
    if (c.holder != claim) return;
    c.holder = 0;
    app.state().mic_busy.store(false);
}

void release_claim(App& app, std::uint64_t claim)
{
    auto& c = claims(app);
    std::lock_guard lock(c.mutex);
    release_locked(app, c, claim);
}

// Where a run's late end stands: it still holds its claim; it was cancelled and nothing has claimed
// the microphone since (it may still show its outcome); or something newer holds or held the
// microphone (it must leave everything alone). Caller holds the claims mutex.
enum class Standing { Owner, Alone, Superseded };

Standing standing_locked(App& app, const RunClaims& c, std::uint64_t claim)
{
    if (c.holder == claim) return Standing::Owner;
    if (c.newest_run == claim && !app.state().mic_busy.load()) return Standing::Alone;
    return Standing::Superseded;
}

bool holds_claim(App& app, std::uint64_t claim)
{
    auto& c = claims(app);
    std::lock_guard lock(c.mutex);
    return c.holder == claim;
}

AppError already_running()
{
    return AppError::message(tr("A dictation run is already in progress.", "上一次语音输入尚未结束"));
}

Status idle_status()
{
    return {Stage::Idle, std::nullopt, std::nullopt};
}

// Rust-like duration text: "1.2s", "640.5ms", "12µs".
std::string duration_text(std::chrono::steady_clock::duration d)
{
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
    auto trimmed = [](double value, const char* unit) {
        auto text = fmt::format("{:.9f}", value);
        while (!text.empty() && text.back() == '0') text.pop_back();
        if (!text.empty() && text.back() == '.') text.pop_back();
        return text + unit;
    };
    if (ns >= 1'000'000'000) return trimmed(ns / 1e9, "s");
    if (ns >= 1'000'000) return trimmed(ns / 1e6, "ms");
    if (ns >= 1'000) return trimmed(ns / 1e3, "µs");
    return fmt::format("{}ns", ns);
}

std::int64_t whole_ms(std::chrono::steady_clock::duration d)
{
    return duration_cast<milliseconds>(d).count();
}

// Runs the paste on the blocking pool and waits for it.
Result<void> paste_on_blocking_pool(App& app, const std::string& text)
{
    auto& paste = run_services(app).paste_text;
    auto pasted = run_blocking<void>(app, [&app, &paste, &text] { return paste(app, text); });
    if (!pasted && pasted.error().kind() == AppError::Kind::Shell)
        return AppError::output(error_sentence("paste.failed", {error_message(pasted.error())}));
    return pasted;
}

bool uploads_opus(std::string_view preset)
{
    for (const auto& entry : ai::builtin_presets())
        if (entry.id == preset) return entry.opus;
    return false;
}

bool signed_out_of_builtin(const db::ProviderRecord& provider)
{
    return provider.preset == ai::builtin_preset_id && provider.api_key.empty();
}

// Shows a run's final status, freeing the microphone if the run still holds it. A run whose claim
// was revoked shows its outcome only while nothing newer has claimed the microphone. Returns whether
// the status was shown.
bool end_run(App& app, std::uint64_t claim, Status status)
{
    auto& c = claims(app);
    std::lock_guard lock(c.mutex);
    auto standing = standing_locked(app, c, claim);
    if (standing == Standing::Superseded) return false;
    app.hide_overlay();
    emit_status(app, std::move(status));
    release_locked(app, c, claim);
    return true;
}

void return_to_idle(App& app)
{
    // Under the claims mutex no run can claim the microphone between the check and the idle status, so
    // a run that starts now sends its "recording" after this "idle", never before it.
    auto& c = claims(app);
    std::lock_guard lock(c.mutex);
    if (app.state().mic_busy.load() || run_services(app).capturing(app)) return;
    app.hide_overlay();
    emit_status(app, idle_status());
}

// What a finishing run keeps for its take once the recording has been turned into audio.
struct KeptAudio {
    // The recording's samples at 16 kHz, shared with the write of its file on the blocking pool. A
    // provider that takes WAV is sent their file made a piece at a time as the request goes.
    std::shared_ptr<const std::vector<float>> samples;
    std::string peaks;
    std::int64_t duration_ms {0};
    // The WAV as written into the recordings folder during the upload, under the take's id to be.
    std::optional<PendingRecording> pending;
};

// Makes the run's recording into WAV and writes it into the recordings folder on the blocking pool while
// the upload goes on: a five-minute take is 9.4 MB, whose making took 20-130 ms (mostly the first touch
// of fresh memory) and whose write 30-130 ms, which the user waited for before the upload began. `wait`
// hands the outcome to `kept.pending`; the run waits before it reads that, and the destructor waits too.
// A crash leaves the recording exactly when it did before: once the write is through.
class RecordingWrite {
public:
    RecordingWrite(App& app, std::optional<KeptAudio>& kept)
        : m_kept(kept), m_dir(app.state().recordings_dir), m_encode(run_services(app).encode_wav)
    {
        auto written = std::make_shared<std::promise<PendingRecording>>();
        m_written = written->get_future();
        app.spawn_blocking([written, dir = m_dir, encode = m_encode, samples = kept->samples] {
            written->set_value(write_pending_recording(dir, encode(*samples)));
        });
    }
    RecordingWrite(const RecordingWrite&) = delete;
    RecordingWrite& operator=(const RecordingWrite&) = delete;
    ~RecordingWrite() { wait(); }

    void wait()
    {
        if (!m_written.valid()) return;
        try {
            m_kept->pending = m_written.get();
        } catch (const std::future_error&) {
            // A pool that is shutting down drops the job unrun: the write happens here instead.
            m_kept->pending = write_pending_recording(m_dir, m_encode(*m_kept->samples));
        }
    }

private:
    std::optional<KeptAudio>& m_kept;
    std::filesystem::path m_dir;
    std::function<std::string(const std::vector<float>&)> m_encode;
    std::future<PendingRecording> m_written;
};

// Stores the run's take under the id its recording was written with, with the run's usage row when
// given (in the same transaction), and keeps that file only where `keep_recording` says so. A take the
// database refuses leaves its file for the next start to recover.
Result<db::Take> store_run_take(App& app, db::NewTake take, std::optional<KeptAudio>& kept, bool keep_recording,
                                const std::optional<db::UsageRecord>& usage = std::nullopt)
{
    auto& state = app.state();
    if (kept && !kept->pending && keep_recording)
        kept->pending = write_pending_recording(state.recordings_dir, run_services(app).encode_wav(*kept->samples));
    const auto* pending = kept && kept->pending ? &*kept->pending : nullptr;
    auto id = pending ? pending->id : db::new_id();
    std::optional<std::string> file;
    if (pending && keep_recording) file = pending->file;
    take.audio.reset();
    auto stored = store_take_patiently([&] {
        return usage ? db::insert_prepared_take(*state.pool, id, take, file, *usage)
                     : db::insert_prepared_take(*state.pool, id, take, file);
    });
    if (stored && pending && pending->file && !keep_recording) remove_recordings(state.recordings_dir, {*pending->file});
    return stored;
}

// The usage row of a run whose take is not stored with it: tried as patiently as a take.
void store_run_usage(App& app, const db::UsageRecord& usage)
{
    auto& pool = *app.state().pool;
    auto stored = db::write_patiently("usage", [&] {
        return db::insert_usage(pool, usage.created_at, usage.words, usage.duration_ms);
    });
    if (!stored) log::warn(pipeline_target, "usage: {}", error_message(stored.error()));
}

Result<void> fail_finish(App& app, std::uint64_t claim, const CurrentRun& run, std::optional<KeptAudio>& kept,
                         AppError error)
{
    auto message = error_message(error);
    auto settings = db::load_settings(*app.state().pool);
    if (settings && settings->history_retention != db::RetentionPolicy::Off) {
        db::NewTake take;
        take.folder_id = run.folder_id;
        take.status = "error";
        take.error = message;
        take.latency_ms = whole_ms(app.now() - run.started);
        if (kept) {
            take.duration_ms = kept->duration_ms;
            take.peaks = kept->peaks;
        }
        bool keep = kept && settings->recording_retention != db::RetentionPolicy::Off;
        (void)store_run_take(app, std::move(take), kept, keep);
        emit_data_changed(app, "history");
    } else if (settings && kept && kept->pending && kept->pending->file) {
        // History is off by now: the recording was kept for a take that is not to be stored.
        remove_recordings(app.state().recordings_dir, {*kept->pending->file});
    }
    report_run_failure(app, error, claim, run.run_id);
    return error;
}

// Finishes the recording run (only the run `only_run` when given).
Result<void> finish_recording(App& app, std::optional<std::uint64_t> only_run)
{
    auto& services = run_services(app);
    auto& state = app.state();
    auto& c = claims(app);

    std::optional<CurrentRun> run;
    std::uint64_t claim = 0;
    {
        std::lock_guard lock(c.mutex);
        std::lock_guard run_lock(state.current_run_mutex);
        if (state.current_run && (!only_run || state.current_run->run_id == *only_run)) {
            run = std::move(state.current_run);
            state.current_run.reset();
            claim = c.recording;
            c.recording = 0;
        }
    }

    if (!run) {
        if (only_run) return ok();
        // Nothing records. A free microphone means a reset; it is claimed for the reset, so that no run
        // can start in between and have its capture cancelled or its claim freed by it.
        auto reset = claim_microphone(app, ClaimFor::Reset);
        if (!reset) return ok();
        (void)services.cancel_capture(app);
        services.release_cancel_shortcut(app);
        app.hide_overlay();
        emit_status(app, idle_status());
        release_claim(app, reset);
        return ok();
    }

    services.release_cancel_shortcut(app);
    std::optional<KeptAudio> kept;
    std::optional<RecordingWrite> writing;
    auto fail = [&](AppError error) {
        if (writing) writing->wait();
        return fail_finish(app, claim, *run, kept, std::move(error));
    };

    auto recording = services.stop_capture(app);
    if (!recording) return fail(std::move(recording).error());
    auto settings = db::load_settings(*state.pool);
    if (!settings) return fail(std::move(settings).error());

    if (recording->duration_ms < static_cast<std::uint64_t>(shortest_recording.count())) {
        log::info(pipeline_target, "discarding a {}ms recording", recording->duration_ms);
        end_run(app, claim, idle_status());
        return ok();
    }

    {
        std::lock_guard lock(c.mutex);
        if (standing_locked(app, c, claim) != Standing::Superseded) emit_status(app, {Stage::Transcribing, {}, {}});
    }

    auto shared = std::make_shared<const std::vector<float>>(std::move(recording->samples));
    const auto& samples = *shared;
    kept = KeptAudio {shared, services.waveform_peaks(samples), static_cast<std::int64_t>(recording->duration_ms),
                      std::nullopt};
    // The recording goes to disk as the upload starts: a quit or a crash from then on leaves it for the
    // next start to turn into a take that can be transcribed again.
    if (settings->history_retention != db::RetentionPolicy::Off) writing.emplace(app, kept);

    auto provider = services.resolve_provider(app, settings->default_transcription_provider_id);
    if (!provider) return fail(std::move(provider).error());
    // A provider that takes WAV is sent the recording's WAV as the request goes, made from the samples a
    // piece at a time: nothing 9.4 MB long is built or copied before its first byte leaves.
    std::optional<audio::EncodedAudio> opus_upload;
    if (uploads_opus(provider->preset)) {
        auto encoded = services.encode_for_provider(provider->preset, samples);
        if (!encoded) return fail(std::move(encoded).error());
        opus_upload = std::move(*encoded);
    }
    audio::EncodedAudio wav_upload {audio::AudioFormat::Wav, {}, std::span<const float>(samples)};
    const audio::EncodedAudio& upload = opus_upload ? *opus_upload : wav_upload;
    auto transcription = services.transcribe(app, *provider, upload, settings->polish, settings->layout);
    if (!transcription) return fail(std::move(transcription).error());

    const auto& text = transcription->text;
    if (auto pasted = paste_on_blocking_pool(app, text); !pasted) return fail(std::move(pasted).error());
    if (writing) writing->wait();

    // The usage row counts the words of the raw transcript, not of the pasted text. It goes into the
    // database with the take, so that a lock that holds up the take cannot lose it.
    db::UsageRecord usage {db::stored_now(), static_cast<std::int64_t>(count_words(transcription->transcript)),
                           kept->duration_ms};
    if (settings->history_retention == db::RetentionPolicy::Off) store_run_usage(app, usage);

    if (settings->history_retention != db::RetentionPolicy::Off) {
        db::NewTake take;
        take.folder_id = run->folder_id;
        take.transcript = text;
        take.output = text;
        take.duration_ms = kept->duration_ms;
        take.latency_ms = whole_ms(app.now() - run->started);
        take.transcription_model = provider->model;
        take.status = "ok";
        take.peaks = kept->peaks;
        bool keep = settings->recording_retention != db::RetentionPolicy::Off;
        auto stored = store_run_take(app, std::move(take), kept, keep, usage);
        if (!stored) {
            // The text is out; an error take would meet the same refusal. The recording stays on disk.
            log::error(pipeline_target, "could not store the take: {}", error_message(stored.error()));
            // The text was delivered all the same: it still counts, unless the database was held all
            // along (the row would wait out the lock once more, and meet the same refusal).
            if (!db::held_by_another(stored.error())) store_run_usage(app, usage);
            auto error = take_not_saved(stored.error(), kept->pending && kept->pending->file);
            report_run_failure(app, error, claim, run->run_id);
            return error;
        }
        app.emit("quorvane://result", db::take_to_json(*stored));
        emit_data_changed(app, "history");
        if (keep && kept->pending && kept->pending->failure) {
            auto error = recording_not_kept(*kept->pending->failure);
            report_run_failure(app, error, claim, run->run_id);
            return error;
        }
    }

    if (end_run(app, claim, {Stage::Done, text, std::nullopt}))
        app.run_after(idle_after_done_delay, [&app] { idle_after_done(app); });
    return ok();
}

void level_tick(App& app, std::uint64_t generation)
{
    {
        auto& c = claims(app);
        std::lock_guard lock(c.mutex);
        // A newer loop follows the capture now (a quick stop and restart): one loop per capture.
        if (c.level_loops != generation) return;
    }
    auto& services = run_services(app);
    if (!services.capturing(app)) {
        app.emit("quorvane://level", Json(0.0));
        return;
    }
    app.emit("quorvane://level", Json(static_cast<double>(services.input_level(app))));
    app.run_after(level_interval, [&app, generation] { level_tick(app, generation); });
}

}  // namespace

RunServices& run_services(App& app)
{
    return app.managed<RunServices>();
}

std::string_view stage_name(Stage stage)
{
    switch (stage) {
    case Stage::Idle: return "idle";
    case Stage::Recording: return "recording";
    case Stage::Transcribing: return "transcribing";
    case Stage::Done: return "done";
    case Stage::Error: return "error";
    }
    return "idle";
}

Json status_to_json(const Status& status)
{
    Json json = Json::object();
    json["stage"] = std::string(stage_name(status.stage));
    json["message"] = status.message ? Json(*status.message) : Json(nullptr);
    json["code"] = status.code ? Json(*status.code) : Json(nullptr);
    return json;
}

void emit_status(App& app, Status status)
{
    // The stage only: a finished run's message is the user's dictated text.
    log::info(pipeline_target, "status: {}", stage_name(status.stage));
    auto json = status_to_json(status);
    {
        std::lock_guard lock(app.state().run_status_mutex);
        app.state().run_status = std::move(status);
    }
    app.emit("quorvane://status", json);
}

Status current_status(App& app)
{
    std::lock_guard lock(app.state().run_status_mutex);
    return app.state().run_status;
}

void report_run_failure(App& app, const AppError& error, std::uint64_t claim, std::optional<std::uint64_t> run_id)
{
    auto message = error_message(error);
    log::error(pipeline_target, "dictation failed: {}", message);

    // Only the holder of the claim may stop the capture: after a cancel the microphone may be a newer
    // run's or the microphone check's.
    if (holds_claim(app, claim)) (void)run_services(app).cancel_capture(app);

    auto& c = claims(app);
    {
        std::lock_guard lock(c.mutex);
        if (run_id) {
            std::lock_guard run_lock(app.state().current_run_mutex);
            auto& current = app.state().current_run;
            if (current && current->run_id == *run_id) {
                current.reset();
                c.recording = 0;
            }
        }
        if (standing_locked(app, c, claim) == Standing::Superseded) return;
        std::optional<std::string> code;
        if (error.kind() == AppError::Kind::Service) code = error.code();
        emit_status(app, {Stage::Error, message, code});
        release_locked(app, c, claim);
    }

    if (error.kind() == AppError::Kind::Service) {
        const auto& code = error.code();
        if (code == "unauthorized" || code == "sign_in_required") {
            app.show_main_window();
            emit_navigate(app, "sign-in");
        } else if (code == "quota_exhausted") {
            app.show_main_window();
            emit_navigate(app, "plans");
        }
    }
    app.run_after(idle_after_error_delay, [&app] { idle_after_error(app); });
}

Result<void> start_run(App& app)
{
    auto claim = claim_microphone(app, ClaimFor::Run);
    if (!claim) return already_running();

    auto& services = run_services(app);
    auto& state = app.state();
    // The claim is handed to the failure report, which frees it only while it is still this run's:
    // freeing it first would let another run or the microphone check claim it and then lose its
    // capture and its claim to this report.
    auto fail = [&](AppError error) -> Result<void> {
        report_run_failure(app, error, claim);
        return error;
    };

    app.set_tray_icon(TrayIcon::Recording);
    auto settings = db::load_settings(*state.pool);
    if (!settings) return fail(std::move(settings).error());
    auto provider = services.resolve_provider(app, settings->default_transcription_provider_id);
    if (!provider) return fail(std::move(provider).error());
    if (signed_out_of_builtin(*provider)) return fail(AppError::service("sign_in_required", 401));

    auto folder_id = settings->current_folder_id;
    auto opening = app.now();
    if (auto started = services.start_capture(app, settings->input_device); !started)
        return fail(std::move(started).error());
    auto took = app.now() - opening;
    if (took > slow_microphone) log::warn(pipeline_target, "microphone took {} to open", duration_text(took));

    // The cancel shortcut goes up before the run can be found by a finish, so that whoever ends the
    // run finds it there to release.
    bool cancel_shortcut = false;
    if (settings->cancel_shortcut) {
        auto text = trim_white_space(*settings->cancel_shortcut);
        if (!text.empty()) cancel_shortcut = services.register_cancel_shortcut(app, text);
    }

    std::uint64_t run_id = 0;
    bool cancelled = false;
    {
        auto& c = claims(app);
        std::lock_guard lock(c.mutex);
        if (c.holder != claim) {
            cancelled = true;
        } else {
            run_id = ++state.run_counter;
            {
                std::lock_guard run_lock(state.current_run_mutex);
                state.current_run = CurrentRun {folder_id, app.now(), run_id};
            }
            c.recording = claim;
            emit_status(app, {Stage::Recording, {}, {}});
            if (settings->show_overlay) app.show_overlay();
        }
    }
    if (cancelled) {
        // Cancelled while the microphone opened: the cancel reset everything but the capture and the
        // shortcut that came up after it. Close them, unless the microphone is someone else's by now.
        if (auto reset = claim_microphone(app, ClaimFor::Reset)) {
            (void)services.cancel_capture(app);
            if (cancel_shortcut) services.release_cancel_shortcut(app);
            release_claim(app, reset);
        }
        return ok();
    }

    emit_levels(app);
    app.run_after(recording_limit, [&app, run_id] { enforce_recording_limit(app, run_id); });
    return ok();
}

Result<void> finish_run(App& app)
{
    return finish_recording(app, std::nullopt);
}

void cancel_run(App& app)
{
    auto& services = run_services(app);
    auto& state = app.state();
    auto& c = claims(app);
    std::uint64_t claim = 0;
    {
        // The cancel takes the microphone over from whoever holds it (a run or the microphone check),
        // so nothing can claim it until the reset is complete.
        std::lock_guard lock(c.mutex);
        claim = ++c.issued;
        c.holder = claim;
        state.mic_busy.store(true);
        std::lock_guard run_lock(state.current_run_mutex);
        state.current_run.reset();
        c.recording = 0;
    }
    (void)services.cancel_capture(app);
    services.release_cancel_shortcut(app);
    app.hide_overlay();
    emit_status(app, idle_status());
    release_claim(app, claim);
}

Result<void> toggle_run(App& app)
{
    return run_services(app).capturing(app) ? finish_run(app) : start_run(app);
}

void emit_levels(App& app)
{
    std::uint64_t generation = 0;
    {
        auto& c = claims(app);
        std::lock_guard lock(c.mutex);
        generation = ++c.level_loops;
    }
    level_tick(app, generation);
}

void enforce_recording_limit(App& app, std::uint64_t run_id)
{
    if (!run_services(app).capturing(app)) return;
    {
        std::lock_guard lock(app.state().current_run_mutex);
        auto& current = app.state().current_run;
        if (!current || current->run_id != run_id) return;
    }
    log::warn(pipeline_target, "recording hit the {}s limit; stopping it", recording_limit.count());
    // Finishes this run only: a run that ended and was followed by another since the check is left alone.
    (void)finish_recording(app, run_id);
}

void idle_after_done(App& app)
{
    return_to_idle(app);
}

void idle_after_error(App& app)
{
    return_to_idle(app);
}

Result<db::Take> retranscribe_take(App& app, std::string_view id)
{
    auto& services = run_services(app);
    auto& pool = *app.state().pool;

    auto take = QV_TRY(db::get_take(pool, id));
    if (!take.audio_file) return AppError::not_found(tr("a recording for that take", "这条记录的录音"));
    auto bytes = QV_TRY(read_recording(app.state().recordings_dir, *take.audio_file));
    auto samples = QV_TRY(services.decode_wav(bytes));
    auto settings = QV_TRY(db::load_settings(pool));
    auto provider = QV_TRY(services.resolve_provider(app, settings.default_transcription_provider_id));
    if (signed_out_of_builtin(provider)) return AppError::service("sign_in_required", 401);
    auto upload = QV_TRY(services.encode_for_provider(provider.preset, samples));

    auto transcription = services.transcribe(app, provider, upload, settings.polish, settings.layout);
    if (!transcription) {
        auto error = std::move(transcription).error();
        QV_TRY(db::set_take_error(pool, id, error_message(error)));
        QV_TRY(db::get_take(pool, id));
        emit_data_changed(app, "history");
        return error;
    }

    // The samples count as 16 kHz whatever the file's header says.
    auto duration_ms = static_cast<std::int64_t>(samples.size()) * 1000 / 16000;
    // The usage row goes on the take's own day, so the calendar counts it there. It is written with the
    // take's new text, in one transaction: a re-transcription that could not be saved and is tried
    // again counts once.
    db::UsageRecord usage {take.created_at, static_cast<std::int64_t>(count_words(transcription->transcript)),
                           duration_ms};
    const auto& text = transcription->text;
    auto peaks = services.waveform_peaks(samples);
    QV_TRY(db::mending_search_index(pool, [&]() -> Result<void> {
        auto tx = QV_TRY(pool.begin());
        QV_TRY(db::insert_usage(tx, usage));
        QV_TRY(db::store_retranscription(tx, id, text, duration_ms, provider.model, peaks));
        return tx.commit();
    }));
    auto updated = QV_TRY(db::get_take(pool, id));
    emit_data_changed(app, "history");
    return updated;
}

}  // namespace qv
