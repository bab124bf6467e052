/*
 * Claims a name on the session bus for this process, or calls Activate on the process that holds
 * it. claim() connects, then alternates own_name and ask_owner until one of them settles the role;
 * both record the outcome in m_role and m_reason. The object is registered before the name is
 * requested, so a caller that finds the name owned also finds something to call. Incoming calls
 * reach on_method_call from the main loop, which runs the handler stored in m_on_activate.
 */
#include "shell/single_instance.h"

#include <string_view>

#include "shell/callback_guard.h"

namespace qv::shell {

namespace {

constexpr const char* activate_interface = "org.freedesktop.Application";
constexpr int activate_timeout_ms = 25'000;
// The owner may be leaving as a later launch asks it (a restart into an update replaces the process):
// the name then comes free and is claimed again.
constexpr int claim_attempts = 10;

// No out argument is declared, so the empty reply of on_method_call is the matching one.
constexpr const char* introspection = R"XML(
<node>
  <interface name="org.freedesktop.Application">
    <method name="Activate"><arg type="a{sv}" name="platform_data" direction="in"/></method>
  </interface>
</node>)XML";

// RequestName's answers, as the D-Bus standard numbers them.
constexpr guint32 primary_owner = 1;
constexpr guint32 already_owner = 4;
// A flag of the request, not an answer like the two above, though the number is the same. With it
// the bus refuses a taken name at once; without it this process would wait in line and inherit the
// name later.
constexpr guint32 do_not_queue = 4;

// Whether a session bus is there to ask, without GIO's autolaunch, which would start a bus of its own
// (and leave it running) just to find out.
bool session_bus_configured()
{
    const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address && *address) return true;
    const char* runtime = g_getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime) return false;
    gchar* socket = g_build_filename(runtime, "bus", nullptr);
    // GIO falls back to this same path when the variable is unset, e.g. /run/user/1000/bus.
    bool exists = g_file_test(socket, G_FILE_TEST_EXISTS);
    g_free(socket);
    return exists;
}

std::string take_message(GError*& error)
{
    // The text is copied first, as clearing frees it. Clearing also sets the caller's pointer back
    // to null, which GLib expects of an error that is passed on to another call.
    std::string text = error ? error->message : "unknown error";
    g_clear_error(&error);
    return text;
}

}  // namespace

std::string object_path_for(const std::string& identifier)
{
    std::string path = "/";
    // Object paths allow no hyphen, though bus names do: "org.example.my-app" gives
    // "/org/example/my_app". Owner and caller both derive the path here, so they agree on it.
    for (char c : identifier) path += c == '.' ? '/' : (c == '-' ? '_' : c);
    return path;
}

std::unique_ptr<SingleInstance> SingleInstance::unclaimed(std::string reason)
{
    std::unique_ptr<SingleInstance> instance(new SingleInstance());
    instance->m_reason = std::move(reason);
    return instance;
}

// The result is never null: failures are told by the role and the reason. The role starts as
// Alone, so the early returns set only a reason.
std::unique_ptr<SingleInstance> SingleInstance::claim(const std::string& identifier)
{
    std::unique_ptr<SingleInstance> instance(new SingleInstance());
    if (!session_bus_configured()) {
        instance->m_reason = "no session bus is configured";
        return instance;
    }
    GError* error = nullptr;
    instance->m_bus = Ref<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
    if (!instance->m_bus) {
        instance->m_reason = "could not connect to the session bus: " + take_message(error);
        return instance;
    }
    auto path = object_path_for(identifier);
    for (int attempt = 0; attempt < claim_attempts; ++attempt) {
        auto claimed = instance->own_name(identifier, path);
        if (claimed != Claim::Taken) return instance;
        if (instance->ask_owner(identifier, path) != Ask::OwnerGone) return instance;
    }
    // Each round found the name taken and then its owner gone. Neither outcome sets the role,
    // which would still be Alone here.
    instance->m_role = Role::Unreached;
    instance->m_reason = "the name changed hands too often";
    return instance;
}

// Owned (Role::First) or Failed (Role::Alone, the bus refused) settle the role; Taken leaves it open.
SingleInstance::Claim SingleInstance::own_name(const std::string& name, const std::string& path)
{
    GError* error = nullptr;
    // Later rounds come here with the object still registered; registering the same interface at
    // the same path again would fail.
    if (m_registration == 0) {
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(introspection, &error);
        if (!node) {
            m_role = Role::Alone;
            m_reason = take_message(error);
            return Claim::Failed;
        }
        static const GDBusInterfaceVTable vtable {&SingleInstance::on_method_call, nullptr, nullptr, {}};
        m_registration = g_dbus_connection_register_object(m_bus.get(), path.c_str(), node->interfaces[0], &vtable, this,
                                                           nullptr, &error);
        // The registration holds its own reference to the interface description.
        g_dbus_node_info_unref(node);
        if (m_registration == 0) {
            m_role = Role::Alone;
            m_reason = "could not offer the activation call: " + take_message(error);
            return Claim::Failed;
        }
    }
    auto reply = VariantRef::adopt(g_dbus_connection_call_sync(
        m_bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", name.c_str(), do_not_queue), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
        activate_timeout_ms, nullptr, &error));
    if (!reply) {
        m_role = Role::Alone;
        m_reason = "could not ask for the bus name: " + take_message(error);
        return Claim::Failed;
    }
    guint32 answer = 0;
    g_variant_get(reply.get(), "(u)", &answer);
    if (answer == primary_owner || answer == already_owner) {
        m_role = Role::First;
        return Claim::Owned;
    }
    return Claim::Taken;
}

// Answered (Role::Second) or Failed (Role::Unreached: it is there but does not answer) settle the role;
// OwnerGone means it went away meanwhile, and the name is worth claiming again.
SingleInstance::Ask SingleInstance::ask_owner(const std::string& name, const std::string& path)
{
    GError* error = nullptr;
    GVariant* no_platform_data = g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0);
    // Without NO_AUTO_START the bus could start a service of that name instead of reporting that
    // the owner has left.
    auto reply = VariantRef::adopt(g_dbus_connection_call_sync(
        m_bus.get(), name.c_str(), path.c_str(), activate_interface, "Activate",
        g_variant_new("(@a{sv})", no_platform_data), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, activate_timeout_ms,
        nullptr, &error));
    if (reply) {
        m_role = Role::Second;
        return Ask::Answered;
    }
    // Tested before take_message, which nulls the error. The bus sends NO_REPLY when the owner
    // disconnects with the call pending; GIO reports its own timeout as a different error, which
    // ends as Unreached.
    bool gone = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER)
        || g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN)
        || g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY);
    auto message = take_message(error);
    if (gone) return Ask::OwnerGone;
    m_role = Role::Unreached;
    m_reason = message;
    return Ask::Failed;
}

void SingleInstance::on_method_call(GDBusConnection*, const char*, const char*, const char*, const char* method,
                                    GVariant*, GDBusMethodInvocation* invocation, gpointer self)
{
    shielded("the activation call", [&] {
        auto* instance = static_cast<SingleInstance*>(self);
        if (std::string_view(method) == "Activate" && instance->m_on_activate) instance->m_on_activate();
    });
    // Outside the shielded block, so the caller gets its answer even when no handler is set. This
    // call takes over the invocation, so it is made once.
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

SingleInstance::~SingleInstance()
{
    // The registration holds a bare pointer to this object, so it has to end with it.
    if (m_registration != 0) g_dbus_connection_unregister_object(m_bus.get(), m_registration);
}

}  // namespace qv::shell
