// The desktop integration's handles: the platform facilities (clipboard, keystrokes, hot keys, the raw
// key listener, the file manager, image decoding) that the paste, the shortcuts and the copy and save
// commands use, and the dictation run's entry points that the shortcuts call. Both are managed values:
// the Linux layer fills DesktopServices at start-up (platform/linux/desktop.h), the dictation run
// fills RunControl; tests put fakes in either.
#pragma once

#include <functional>
#include <future>
#include <memory>
#include <string_view>

#include "app.h"
#include "platform/clipboard.h"
#include "platform/file_manager.h"
#include "platform/hotkeys.h"
#include "platform/input.h"
#include "platform/key_listener.h"
#include "result.h"

namespace qv {

struct DesktopServices {
    std::shared_ptr<platform::Clipboard> clipboard;
    std::shared_ptr<platform::InputSystem> input;
    std::shared_ptr<platform::HotKeyGrabber> hotkeys;
    std::shared_ptr<platform::RawKeyListener> key_listener;
    std::shared_ptr<platform::FileManager> file_manager;
    // PNG (at least) to RGBA; the error's text is "failed to process image: {}".
    std::function<Result<platform::Image>(std::string_view bytes)> decode_image;
};

inline DesktopServices& desktop_services(App& app)
{
    return app.managed<DesktopServices>();
}

// The dictation run as the shortcuts drive it. An operation that is not set fails with a message.
struct RunControl {
    using Operation = std::function<Result<void>(App&)>;
    Operation start_run;
    Operation finish_run;
    Operation cancel_run;
    Operation toggle_run;
};

enum class RunOperation { Start, Finish, Cancel, Toggle };
Result<void> call_run(App& app, RunOperation operation);

// Runs `body` on the blocking pool and waits for it; a body that throws fails with the shell's error.
template <class T>
Result<T> run_blocking(App& app, std::function<Result<T>()> body)
{
    auto answer = std::make_shared<std::promise<Result<T>>>();
    auto future = answer->get_future();
    app.spawn_blocking([answer, body = std::move(body)] {
        try {
            answer->set_value(body());
        } catch (const std::exception& e) {
            answer->set_value(AppError::shell(std::string("task failed: ") + e.what()));
        } catch (...) {
            answer->set_value(AppError::shell("task failed"));
        }
    });
    try {
        return future.get();
    } catch (const std::future_error& e) {
        return AppError::shell(std::string("task was cancelled: ") + e.what());
    }
}

}  // namespace qv
