#include "mic_check.h"

#include <atomic>

#include "audio/mod.h"
#include "language.h"
#include "log.h"

namespace qv {

namespace {

// Process-wide: each check takes the next number; the running one's number, or 0.
std::atomic<std::uint64_t> mic_check_seq {0};
std::atomic<std::uint64_t> mic_check_current {0};

void emit_level(App& app, float level)
{
    app.emit(mic_check_level_event, Json(level));
}

// One turn of the level loop of check `generation`; it re-arms itself until the check ends, then sends
// a last 0.0 so the meter falls.
void level_turn(App& app, std::uint64_t generation)
{
    if (mic_check_current.load() != generation) {
        emit_level(app, 0.0f);
        return;
    }
    const auto& level = app.state().input_level;
    emit_level(app, level ? level->current_level() : 0.0f);
    app.run_after(mic_check_level_interval, [&app, generation] { level_turn(app, generation); });
}

// The check's time limit: only the check that armed it is ended, and only if nothing else ended it.
void auto_stop(App& app, std::uint64_t generation)
{
    std::uint64_t expected = generation;
    if (!mic_check_current.compare_exchange_strong(expected, 0)) return;
    (void)audio::cancel_capture(app.state().audio_commands);
    app.state().mic_busy.store(false);
}

}  // namespace

Result<void> start_mic_check(App& app, std::optional<std::string> device)
{
    AppState& state = app.state();
    bool free = false;
    if (!state.mic_busy.compare_exchange_strong(free, true))
        return AppError::message(tr("Finish the dictation in progress first.", "请先结束正在进行的语音输入"));

    if (auto started = audio::start_capture(state.audio_commands, std::move(device)); !started) {
        // A start that timed out may still open the microphone later; the queued cancel closes it
        // before anyone else can claim it.
        if (state.audio_commands) audio::post_cancel(*state.audio_commands);
        state.mic_busy.store(false);
        return std::move(started).error();
    }

    std::uint64_t generation = mic_check_seq.fetch_add(1) + 1;
    mic_check_current.store(generation);
    app.run_after(mic_check_limit, [&app, generation] { auto_stop(app, generation); });
    app.spawn([&app, generation] { level_turn(app, generation); });
    return ok();
}

Result<std::string> stop_mic_check(App& app, bool keep)
{
    AppState& state = app.state();
    if (mic_check_current.exchange(0) == 0) return std::string();

    if (!keep) {
        (void)audio::cancel_capture(state.audio_commands);
        state.mic_busy.store(false);
        return std::string();
    }
    auto captured = audio::stop_capture(state.audio_commands);
    state.mic_busy.store(false);
    if (!captured) return std::move(captured).error();
    return audio::encode_wav(captured->samples);
}

std::uint64_t current_mic_check()
{
    return mic_check_current.load();
}

}  // namespace qv
