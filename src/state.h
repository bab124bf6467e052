// AppState: the managed state through which every subsystem reaches the audio thread, the capture
// level, the recordings folder, the database, the HTTP client and the dictation run. Built once by the
// setup sequence; its fields are never replaced, only what sits behind their mutexes and atomics.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace qv {

namespace audio {
class AudioSender;   // the sending end of the audio thread's command channel (audio/mod.h)
struct InputLevel;   // the shared capture level (audio/mod.h)
}  // namespace audio
namespace db {
class Pool;  // the database connection pool (db/mod.h)
}
class HttpClient;  // the shared HTTP client (http.h)
class CredentialStore;  // where provider keys live at rest (ai/credentials.h)

// The run's stages, in order; lower-case in JSON.
enum class Stage { Idle, Recording, Transcribing, Done, Error };

// The run's status payload, sent as "quorvane://status" and answered by `current_status`.
struct Status {
    Stage stage {Stage::Idle};
    std::optional<std::string> message;
    std::optional<std::string> code;
};

// The run that is recording.
struct CurrentRun {
    std::optional<std::string> folder_id;
    std::chrono::steady_clock::time_point started;  // right after the microphone opened
    std::uint64_t run_id {0};
};

struct AppState {
    std::shared_ptr<audio::AudioSender> audio_commands;
    std::shared_ptr<audio::InputLevel> input_level;
    std::filesystem::path recordings_dir;
    std::shared_ptr<db::Pool> pool;
    std::shared_ptr<HttpClient> http_client;
    std::shared_ptr<CredentialStore> credentials;

    std::mutex current_run_mutex;
    std::optional<CurrentRun> current_run;
    std::mutex run_status_mutex;
    Status run_status;
    std::atomic<std::uint64_t> run_counter {0};
    std::atomic<bool> mic_busy {false};
};

}  // namespace qv
