// The single-key shortcut's source on X11: XInput2 raw key and button events of the whole desktop,
// read on a thread and a display of their own. Raw events arrive also while another client holds a
// grab (XI 2.2), and carry no modifier state: the watched keys are told apart by keycode.
// The thread and its display live as long as the listener: Xlib's extension bookkeeping is not safe
// against a display closing while other threads use the extension, so none is closed on the way.
// Whether raw events can be had is known once the thread has opened its display; nobody waits for
// that longer than the probe's limit, after which an X server that does not answer reads as none.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>

#include "platform/key_listener.h"

namespace qv::platform {

class XI2KeyListener : public RawKeyListener {
public:
    // How long a caller waits for the thread to tell whether raw events can be had, as every other
    // wait on another thread.
    static constexpr std::chrono::milliseconds default_probe_limit {5000};

    explicit XI2KeyListener(std::chrono::milliseconds probe_limit = default_probe_limit);
    ~XI2KeyListener() override;

    bool access_granted() override;
    bool request_access() override;
    bool start(Callback callback) override;
    void stop() override;
    // The Fn key never reaches the X server.
    bool sees(SingleKey key) const override { return key != SingleKey::Fn; }

    struct Worker;

private:
    std::shared_ptr<Worker> worker();
    bool available(Worker& worker) const;

    std::chrono::milliseconds m_probe_limit;

    std::mutex m_mutex;
    std::shared_ptr<Worker> m_worker;
};

}  // namespace qv::platform
