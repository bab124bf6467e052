/*
 * Keeps provider keys in the desktop's keyring through libsecret, one item for each record id.
 * Reading, writing and removing find the item by the same schema and "record" attribute. The calls
 * block until the keyring answers, which may include a prompt to the user. Failures pass through
 * take_error, which tells a keyring that cannot be reached from one that answered with an error.
 */
#include "platform/linux/secret_store.h"

#include <libsecret/secret.h>

#include <string_view>

#include "config.h"
#include "log.h"

namespace qv::platform {

namespace {

constexpr std::string_view target = "quorvane_lib::keyring";

// With SECRET_SCHEMA_NONE the schema's name takes part in the match, so changing it or the
// attribute name would leave keys already stored unfound. The entry with a null name ends the
// attribute list.
const SecretSchema* provider_schema()
{
    static const SecretSchema schema = {
        "com.quorvane.quorvane.ProviderKey",
        SECRET_SCHEMA_NONE,
        {
            {"record", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    return &schema;
}

// Whether the error says that no keyring can be reached at all: no session bus (an I/O error while
// connecting to it), or a bus on which nothing owns or can start org.freedesktop.secrets. A keyring
// that answers and refuses (a locked collection, a dismissed prompt) is not that.
bool keyring_unreachable(const GError* error)
{
    if (error->domain == G_IO_ERROR) return true;
    if (error->domain != G_DBUS_ERROR) return false;
    switch (error->code) {
    case G_DBUS_ERROR_SERVICE_UNKNOWN:
    case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
    case G_DBUS_ERROR_NO_SERVER:
    case G_DBUS_ERROR_DISCONNECTED:
    case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
    case G_DBUS_ERROR_SPAWN_FORK_FAILED:
    case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
    case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
    case G_DBUS_ERROR_SPAWN_FAILED:
    case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
    case G_DBUS_ERROR_SPAWN_SERVICE_INVALID: return true;
    default: return false;
    }
}

// Takes ownership of a GError and turns it into the store's error.
AppError take_error(GError* error, std::string_view fallback)
{
    // The text is copied and the kind of error judged before the GError is freed, as both read
    // from it. The fallback serves when there is no error or it has no message.
    std::string detail = error && error->message ? error->message : std::string(fallback);
    bool unreachable = error && keyring_unreachable(error);
    if (error) g_error_free(error);
    if (unreachable) {
        log::debug(target, "no keyring: {}", detail);
        return keyring_unavailable_error();
    }
    return credential_store_error(detail);
}

class SecretStore final : public CredentialStore {
public:
    Result<std::optional<std::string>> read(const std::string& record_id) override
    {
        GError* error = nullptr;
        // The attributes are a variadic list of name and value pairs, and the last nullptr ends
        // it.
        gchar* secret = secret_password_lookup_sync(provider_schema(), nullptr, &error, "record", record_id.c_str(),
                                                    nullptr);
        if (error) {
            if (secret) secret_password_free(secret);
            return take_error(error, "the keyring could not be read");
        }
        // Null without an error means that no key is stored for this record, which is a successful
        // read and not a failure.
        if (!secret) return std::optional<std::string> {};
        std::string value(secret);
        // The result comes from libsecret's own allocator, so it must go back through
        // secret_password_free, which also wipes it.
        secret_password_free(secret);
        return std::optional<std::string> {std::move(value)};
    }

    Result<void> write(const std::string& record_id, const std::string& secret) override
    {
        GError* error = nullptr;
        std::string label = std::string(product_name) + " provider key";
        // An item with the same record id is replaced, so writing twice leaves one key. The label
        // is only what keyring managers display; lookups do not use it.
        gboolean stored = secret_password_store_sync(provider_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                                     secret.c_str(), nullptr, &error, "record", record_id.c_str(),
                                                     nullptr);
        // A refusal may come without a GError, and then the fallback text is used.
        if (error || !stored) return take_error(error, "the keyring refused to store the key");
        return {};
    }

    Result<void> remove(const std::string& record_id) override
    {
        GError* error = nullptr;
        // The returned gboolean only says whether something was removed. It is ignored, so
        // removing a key that does not exist succeeds.
        secret_password_clear_sync(provider_schema(), nullptr, &error, "record", record_id.c_str(), nullptr);
        if (error) return take_error(error, "the keyring could not remove the key");
        return {};
    }
};

}  // namespace

std::shared_ptr<CredentialStore> make_secret_store()
{
    return std::make_shared<SecretStore>();
}

}  // namespace qv::platform
