/*
 * Turns the path into a file URI and sends it over the session bus in blocking calls. The steps
 * run in order, and the first one that fails ends the call with its GError text as a shell error.
 */
#include "platform/linux/file_manager.h"

#include <gio/gio.h>

#include <memory>

#include "shell/gobject_ref.h"

namespace qv::platform {

namespace {
constexpr int call_limit_ms = 5000;

// Takes ownership of the error: the message is copied before g_error_free releases it.
AppError take_error(GError* error)
{
    std::string text = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    return AppError::shell(text);
}
}  // namespace

Result<void> DBusFileManager::reveal(const std::filesystem::path& path)
{
    GError* error = nullptr;
    auto bus = shell::Ref<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
    if (!bus) return take_error(error);
    // g_filename_to_uri refuses a relative path, so `path` must be absolute.
    std::unique_ptr<gchar, decltype(&g_free)> uri(g_filename_to_uri(path.c_str(), nullptr, &error), g_free);
    if (!uri) return take_error(error);

    GVariantBuilder uris;
    g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&uris, "s", uri.get());
    // g_variant_new uses up the builder, so it needs no clearing afterwards.
    auto reply = shell::VariantRef::adopt(g_dbus_connection_call_sync(
        bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, call_limit_ms, nullptr, &error));
    if (!reply) return take_error(error);
    return {};
}

}  // namespace qv::platform
