#include "platform/linux/secret_store.h"

#include <libsecret/secret.h>

#include <string_view>

#include "config.h"

namespace qv::platform {

namespace {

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

// Takes ownership of a GError and turns it into the store's error.
AppError take_error(GError* error, std::string_view fallback)
{
    std::string detail = error && error->message ? error->message : std::string(fallback);
    if (error) g_error_free(error);
    return credential_store_error(detail);
}

class SecretStore final : public CredentialStore {
public:
    Result<std::optional<std::string>> read(const std::string& record_id) override
    {
        GError* error = nullptr;
        gchar* secret = secret_password_lookup_sync(provider_schema(), nullptr, &error, "record", record_id.c_str(),
                                                    nullptr);
        if (error) {
            if (secret) secret_password_free(secret);
            return take_error(error, "the keyring could not be read");
        }
        if (!secret) return std::optional<std::string> {};
        std::string value(secret);
        secret_password_free(secret);
        return std::optional<std::string> {std::move(value)};
    }

    Result<void> write(const std::string& record_id, const std::string& secret) override
    {
        GError* error = nullptr;
        std::string label = std::string(product_name) + " provider key";
        gboolean stored = secret_password_store_sync(provider_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                                     secret.c_str(), nullptr, &error, "record", record_id.c_str(),
                                                     nullptr);
        if (error || !stored) return take_error(error, "the keyring refused to store the key");
        return {};
    }

    Result<void> remove(const std::string& record_id) override
    {
        GError* error = nullptr;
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
