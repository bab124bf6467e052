/*
 * Builds an app on a fresh database and recordings folder and replaces its run services with
 * lambdas that read `script` at each call, so a test can change an answer in the middle of a run.
 * What the lambdas do is kept in atomics or, under m_mutex, in containers that the accessors copy
 * out. Other readers turn the app's events and the database's rows into plain values to compare.
 * The lambdas hold `this` and may run on background threads, so the destructor opens both holds
 * and joins the threads before any member is destroyed.
 */
#include "run_harness.h"

#include "ai/presets.h"
#include "db/open.h"
#include "db/stored_time.h"
#include "language.h"
#include "word_count.h"

namespace qv::test {

RunHarness::RunHarness()
{
    // Tests compare messages as English text, so the language is fixed first.
    set_ui_language(Language::English);
    auto pool = db::open_database(dir / "quorvane.sqlite3");
    if (!pool) throw std::runtime_error(error_message(pool.error()));
    app.state().pool = *pool;
    app.state().recordings_dir = dir / "recordings";
    std::filesystem::create_directories(app.state().recordings_dir);

    script.provider = db::ProviderRecord {"p1", "local", "Local", "http://127.0.0.1:8477/v1", "", "whisper-1", Json(),
                                          "", ""};

    auto& s = run_services(app);
    s.start_capture = [this](App&, const std::optional<std::string>&) -> Result<void> {
        // The hold comes before everything else: while a test keeps it closed, `capturing` is
        // still false and `start_error` has not been read.
        open_hold.pass();
        // Latency moves the fake clock instead of sleeping.
        if (script.open_latency.count() > 0) app.advance(script.open_latency);
        if (script.start_error) return AppError::audio(*script.start_error);
        capturing = true;
        return ok();
    };
    s.stop_capture = [this](App&) -> Result<audio::CapturedAudio> {
        if (script.on_stop_capture) script.on_stop_capture();
        // Cleared before the error is answered, so a failed stop also ends the capture.
        capturing = false;
        if (script.stop_error) return AppError::audio(*script.stop_error);
        audio::CapturedAudio recording;
        // 16 samples per millisecond is 16 kHz: 1000 ms gives 16,000 samples.
        recording.samples.assign(script.recording_ms * 16, 0.25f);
        recording.duration_ms = script.recording_ms;
        return recording;
    };
    s.cancel_capture = [this](App&) -> Result<void> {
        if (script.on_cancel_capture) script.on_cancel_capture();
        capturing = false;
        ++cancel_captures;
        return ok();
    };
    s.capturing = [this](App&) {
        // The hook runs before the flag is read, so it can change the answer.
        if (script.on_capturing) script.on_capturing();
        return capturing.load();
    };
    s.input_level = [](App&) { return 0.5f; };
    s.resolve_provider = [this](App&, const std::optional<std::string>&) -> Result<db::ProviderRecord> {
        if (script.provider_error) return AppError::provider(*script.provider_error);
        return script.provider;
    };
    s.encode_for_provider = [this](std::string_view preset,
                                   const std::vector<float>& samples) -> Result<audio::EncodedAudio> {
        if (script.encode_error) return AppError::audio(*script.encode_error);
        // Without a scripted error the real encoder runs.
        return audio::encode_for_provider(preset, samples);
    };
    s.transcribe = [this](App&, const db::ProviderRecord&, const audio::EncodedAudio&, bool,
                          bool) -> Result<ai::Transcription> {
        // The script is read after the wait, so a test can still choose the outcome while the
        // request is held.
        transcribe_hold.pass();
        if (script.transcribe_error) return *script.transcribe_error;
        return script.transcription;
    };
    s.paste_text = [this](App&, const std::string& text) -> Result<void> {
        if (script.paste_error) return AppError::output(*script.paste_error);
        // The run may paste on a background thread while the test reads pasted(). A refused paste
        // records nothing.
        std::lock_guard lock(m_mutex);
        m_pasted.push_back(text);
        return ok();
    };
    s.register_cancel_shortcut = [this](App&, std::string_view text) {
        {
            // The lock ends with this block, before the hook: a hook that calls shortcuts() would
            // otherwise lock the same mutex twice and hang.
            std::lock_guard lock(m_mutex);
            m_shortcuts.insert(std::string(text));
        }
        if (script.on_register_shortcut) script.on_register_shortcut();
        return true;
    };
    s.release_cancel_shortcut = [this](App&) {
        std::lock_guard lock(m_mutex);
        m_shortcuts.clear();
    };
}

RunHarness::~RunHarness()
{
    // Both holds open before the join, since a thread still waiting in one would never end.
    open_hold.open();
    transcribe_hold.open();
    join();
    app.wait_idle();
}

void RunHarness::in_background(std::function<void()> body)
{
    // m_threads has no lock, so in_background() and join() belong on the test's own thread.
    m_threads.emplace_back(std::move(body));
}

void RunHarness::join()
{
    for (auto& t : m_threads)
        if (t.joinable()) t.join();
    // Emptied so that a later join(), such as the destructor's, finds nothing left to wait for.
    m_threads.clear();
}

std::vector<std::string> RunHarness::pasted()
{
    std::lock_guard lock(m_mutex);
    return m_pasted;
}

std::set<std::string> RunHarness::shortcuts()
{
    std::lock_guard lock(m_mutex);
    return m_shortcuts;
}

void RunHarness::change_settings(const std::function<void(db::AppSettings&)>& change)
{
    auto settings = db::load_settings(pool());
    ASSERT_TRUE(settings.ok());
    change(*settings);
    ASSERT_TRUE(db::store_settings(pool(), *settings).ok());
}

void RunHarness::refuse_takes()
{
    // Only inserts into `takes` are refused; reading them and writing usage rows still work.
    ASSERT_TRUE(pool().execute("CREATE TRIGGER refuse_takes BEFORE INSERT ON takes "
                               "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END")
                    .ok());
}

std::vector<std::string> RunHarness::sequence()
{
    std::vector<std::string> out;
    for (const auto& e : app.events()) {
        if (e.name == "quorvane://status")
            out.push_back(e.payload["stage"].get<std::string>());
        else if (e.name == "quorvane://result")
            out.push_back("result");
        else if (e.name == "quorvane://data-changed")
            out.push_back(e.payload.get<std::string>());
        else if (e.name == "quorvane://navigate")
            out.push_back("nav:" + e.payload.get<std::string>());
    }
    return out;
}

std::vector<double> RunHarness::levels()
{
    std::vector<double> out;
    for (const auto& e : app.events_named("quorvane://level")) out.push_back(e.payload.get<double>());
    return out;
}

bool RunHarness::recording_run()
{
    std::lock_guard lock(app.state().current_run_mutex);
    return app.state().current_run.has_value();
}

std::vector<StoredTakeRow> RunHarness::takes()
{
    std::vector<StoredTakeRow> out;
    // The rowid orders takes stored at the same instant of the fake clock.
    auto rows = pool().fetch_all("SELECT * FROM takes ORDER BY created_at, rowid");
    EXPECT_TRUE(rows.ok());
    if (!rows) return out;
    for (const auto& row : *rows) {
        StoredTakeRow take;
        take.status = row.text("status").value_or("");
        // -1 marks a value that could not be read, as no real duration is negative.
        take.duration_ms = row.integer("duration_ms").value_or(-1);
        auto file = row.optional_text("audio_file").value_or(std::nullopt);
        // True only if the row names a file and that file is on disk.
        take.has_audio = file && std::filesystem::exists(app.state().recordings_dir / *file);
        take.peaks = row.optional_text("peaks").value_or(std::nullopt);
        take.output = row.text("output").value_or("");
        take.error = row.optional_text("error").value_or(std::nullopt);
        out.push_back(take);
    }
    return out;
}

std::vector<UsageRow> RunHarness::usage()
{
    std::vector<UsageRow> out;
    auto rows = pool().fetch_all("SELECT words, duration_ms FROM usage ORDER BY created_at, rowid");
    EXPECT_TRUE(rows.ok());
    if (!rows) return out;
    for (const auto& row : *rows)
        out.push_back({row.integer("words").value_or(-1), row.integer("duration_ms").value_or(-1)});
    return out;
}

std::string RunHarness::overlay()
{
    std::string last;
    for (const auto& call : app.calls())
        if (call == "show_overlay" || call == "hide_overlay") last = call;
    return last;
}

}  // namespace qv::test
