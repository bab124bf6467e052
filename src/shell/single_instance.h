// One Quorvane per desktop session. The first launch owns the session-bus name of the app's identifier
// and answers org.freedesktop.Application.Activate by showing its main window; a later launch asks it
// to do so and leaves before it opens the database. Without a session bus every launch runs alone.
#pragma once

#include <gio/gio.h>

#include "shell/gobject_ref.h"

#include <functional>
#include <memory>
#include <string>

namespace qv::shell {

class SingleInstance {
public:
    enum class Role {
        First,      // this process owns the name
        Second,     // another process owns it and was asked to show its main window
        Unreached,  // another process owns it but did not answer
        Alone,      // no session bus: nobody can find this process, nor it another
    };

    // On the main thread, before the main loop runs: Activate calls are answered from that loop.
    static std::unique_ptr<SingleInstance> claim(const std::string& identifier);
    // Alone, by choice: nothing is asked of the bus.
    static std::unique_ptr<SingleInstance> unclaimed(std::string reason);
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    Role role() const { return m_role; }
    // Why the role is Unreached or Alone, for the log.
    const std::string& reason() const { return m_reason; }
    // What an Activate call from a later launch does (First only).
    void on_activate(std::function<void()> handler) { m_on_activate = std::move(handler); }

private:
    enum class Claim { Owned, Taken, Failed };
    enum class Ask { Answered, OwnerGone, Failed };

    SingleInstance() = default;
    Claim own_name(const std::string& name, const std::string& path);
    Ask ask_owner(const std::string& name, const std::string& path);
    static void on_method_call(GDBusConnection*, const char*, const char*, const char*, const char* method,
                               GVariant*, GDBusMethodInvocation* invocation, gpointer self);

    Role m_role {Role::Alone};
    std::string m_reason;
    Ref<GDBusConnection> m_bus;
    guint m_registration {0};
    std::function<void()> m_on_activate;
};

// "/com/quorvane/quorvane" for "com.quorvane.quorvane".
std::string object_path_for(const std::string& identifier);

}  // namespace qv::shell
