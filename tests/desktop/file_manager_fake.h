// A file manager on the test's private session bus: owns org.freedesktop.FileManager1 and records the
// items that ShowItems is asked to show.
#pragma once

#include <gio/gio.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qv::test {

class FakeFileManager {
public:
    FakeFileManager();
    ~FakeFileManager();
    bool ready() const { return m_ready; }
    // Waits (up to 10 s) until ShowItems has been called `count` times; the URIs shown so far.
    std::vector<std::string> shown(std::size_t count);

private:
    static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self);

    GMainContext* m_context {nullptr};
    GMainLoop* m_loop {nullptr};
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_ready {false};
    bool m_started {false};
    std::size_t m_calls {0};
    std::vector<std::string> m_uris;
};

}  // namespace qv::test
