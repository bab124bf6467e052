/*
 * Plays a file manager on the session bus from a thread with its own GLib context and counts the
 * ShowItems calls it gets. The constructor returns once that thread has either claimed the bus
 * name or failed, and ready() tells which. Calls arrive on the same thread, which shares the count
 * and the URIs with shown() under the mutex. The destructor stops the loop from within its context
 * and joins the thread.
 */
#include "file_manager_fake.h"

namespace qv::test {

namespace {
// GDBus checks incoming arguments against this description, so on_call can unpack them without
// testing their types.
constexpr const char* interface_xml = R"(<node>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowItems"><arg type="as" name="uris" direction="in"/><arg type="s" name="startupId" direction="in"/></method>
  </interface>
</node>)";
}

FakeFileManager::FakeFileManager()
{
    m_context = g_main_context_new();
    m_loop = g_main_loop_new(m_context, FALSE);
    m_thread = std::thread([this] {
        // Has to come before the connection and the registration: GDBus delivers method calls to
        // the context that was the thread's default when the object was registered.
        g_main_context_push_thread_default(m_context);
        GError* error = nullptr;
        gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        // A private connection instead of the process's shared one, so that closing it at the end
        // disturbs nobody else on the bus.
        GDBusConnection* bus = address ? g_dbus_connection_new_for_address_sync(
                                             address,
                                             static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT
                                                                               | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                             nullptr, nullptr, &error)
                                       : nullptr;
        g_free(address);
        bool ok = false;
        if (bus) {
            GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(interface_xml, nullptr);
            static const GDBusInterfaceVTable vtable {&FakeFileManager::on_call, nullptr, nullptr, {}};
            ok = g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1", node->interfaces[0], &vtable,
                                                   this, nullptr, nullptr)
                 > 0;
            g_dbus_node_info_unref(node);
            // The name is requested after the object is registered, so a caller that finds the
            // name also finds the object behind it.
            GVariant* reply = g_dbus_connection_call_sync(
                bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                g_variant_new("(su)", "org.freedesktop.FileManager1", 4u), G_VARIANT_TYPE("(u)"),
                G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
            if (reply) {
                guint32 result = 0;
                g_variant_get(reply, "(u)", &result);
                ok = ok && result == 1;  // primary owner
                g_variant_unref(reply);
            } else {
                ok = false;
            }
        }
        if (error) g_error_free(error);
        {
            std::lock_guard lock(m_mutex);
            m_ready = ok;
            // Set on failure too, otherwise the constructor would wait forever on a machine
            // without a bus.
            m_started = true;
            m_changed.notify_all();
        }
        if (ok) g_main_loop_run(m_loop);
        if (bus) {
            g_dbus_connection_close_sync(bus, nullptr, nullptr);
            g_object_unref(bus);
        }
        g_main_context_pop_thread_default(m_context);
    });
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return m_started; });
}

FakeFileManager::~FakeFileManager()
{
    // The quit goes through the context because the loop may not be running yet: a direct quit
    // before g_main_loop_run would be lost and the join would hang. If the start failed, the
    // thread ends by itself.
    g_main_context_invoke(
        m_context,
        [](gpointer loop) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
        },
        m_loop);
    m_thread.join();
    g_main_loop_unref(m_loop);
    g_main_context_unref(m_context);
}

void FakeFileManager::on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                              GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self)
{
    auto* manager = static_cast<FakeFileManager*>(self);
    if (g_strcmp0(method, "ShowItems") == 0) {
        GVariantIter* uris = nullptr;
        const gchar* startup = nullptr;
        // The iterator is ours to free, while the startup id and each URI are borrowed from the
        // parameters; the URIs are therefore copied into strings.
        g_variant_get(parameters, "(as&s)", &uris, &startup);
        std::lock_guard lock(manager->m_mutex);
        const gchar* uri = nullptr;
        while (g_variant_iter_next(uris, "&s", &uri)) manager->m_uris.emplace_back(uri);
        g_variant_iter_free(uris);
        ++manager->m_calls;
        manager->m_changed.notify_all();
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

// Returns what has arrived even when the wait runs out, so the caller checks the contents. URIs
// add up over the calls: one call with one item and another with two give three.
std::vector<std::string> FakeFileManager::shown(std::size_t count)
{
    std::unique_lock lock(m_mutex);
    m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_calls >= count; });
    return m_uris;
}

}  // namespace qv::test
