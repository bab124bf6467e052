// The single-key shortcut's source on X11: XInput2 raw key and button events of the whole desktop,
// read on a thread and a display of their own. Raw events arrive also while another client holds a
// grab (XI 2.2), and carry no modifier state: the watched keys are told apart by keycode.
// The thread and its display live as long as the listener: Xlib's extension bookkeeping is not safe
// against a display closing while other threads use the extension, so none is closed on the way.
#pragma once

#include <memory>
#include <mutex>

#include "platform/key_listener.h"

namespace qv::platform {

class XI2KeyListener : public RawKeyListener {
public:
    XI2KeyListener();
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

    std::mutex m_mutex;
    std::shared_ptr<Worker> m_worker;
};

}  // namespace qv::platform
