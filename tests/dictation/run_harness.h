// A deterministic world for dictation runs: a FakeApp with its hand-driven clock, a real database file
// in a temp folder, and neighbours whose answers, failures and latencies each test scripts: a capture
// that can be held while the microphone opens, a provider that can be held while it transcribes, a
// paste and a cancel shortcut that only record.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "db/mod.h"
#include "db/settings.h"
#include "pipeline.h"
#include "support/fake_app.h"
#include "support/temp_dir.h"

namespace qv::test {

// Holds a call until the test lets it go; tells the test when a call waits there.
class Hold {
public:
    void close()
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
    }
    void open()
    {
        std::lock_guard lock(m_mutex);
        m_closed = false;
        m_changed.notify_all();
    }
    void pass()
    {
        std::unique_lock lock(m_mutex);
        ++m_waiting;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return !m_closed; });
        --m_waiting;
    }
    bool wait_entered(std::chrono::milliseconds limit = std::chrono::seconds(30))
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, limit, [this] { return m_waiting > 0; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_closed {false};
    int m_waiting {0};
};

struct StoredTakeRow {
    std::string status;
    std::int64_t duration_ms {0};
    bool has_audio {false};
    std::optional<std::string> peaks;
    std::string output;
    std::optional<std::string> error;
};

struct UsageRow {
    std::int64_t words {0};
    std::int64_t duration_ms {0};
};

class RunHarness {
public:
    RunHarness();
    ~RunHarness();

    FakeApp app;
    TempDir dir;

    // What the neighbours do; change before or during a run.
    struct Script {
        std::uint64_t recording_ms {1000};
        std::chrono::milliseconds open_latency {0};
        std::optional<std::string> start_error, stop_error, provider_error, encode_error, paste_error;
        std::optional<AppError> transcribe_error;
        ai::Transcription transcription {"hello world", "Hello world."};
        db::ProviderRecord provider;
        std::function<void()> on_register_shortcut;  // runs inside the cancel shortcut's registration
        std::function<void()> on_cancel_capture;     // runs inside cancel_capture
        std::function<void()> on_stop_capture;       // runs inside stop_capture
        std::function<void()> on_capturing;          // runs inside each read of the capturing flag
    };
    Script script;
    Hold open_hold;        // held: start_capture waits
    Hold transcribe_hold;  // held: the provider waits

    // What happened.
    std::atomic<bool> capturing {false};
    std::atomic<int> cancel_captures {0};
    std::vector<std::string> pasted();
    std::set<std::string> shortcuts();

    db::Pool& pool() { return *app.state().pool; }
    void change_settings(const std::function<void(db::AppSettings&)>& change);
    // Makes every insert into `takes` fail in the database itself.
    void refuse_takes();

    // The status events and the other run events in order, as short tokens: "recording",
    // "transcribing", "done", "error", "idle", "result", "history", "nav:sign-in". Level events left out.
    std::vector<std::string> sequence();
    std::vector<double> levels();
    Status status() { return current_status(app); }
    bool mic_busy() { return app.state().mic_busy.load(); }
    bool recording_run();
    std::vector<StoredTakeRow> takes();
    std::vector<UsageRow> usage();
    // The last overlay call: "show_overlay", "hide_overlay" or "".
    std::string overlay();

    // Runs `body` on a thread of its own (joined at the end of the test).
    void in_background(std::function<void()> body);
    void join();

private:
    std::mutex m_mutex;
    std::vector<std::string> m_pasted;
    std::set<std::string> m_shortcuts;
    std::vector<std::thread> m_threads;
};

}  // namespace qv::test
