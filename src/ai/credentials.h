// CredentialStore: where provider keys (and the built-in service's session token) live at rest: one
// secret per provider record, found by the record's id. The system keyring implements it
// (platform/linux/secret_store.h); tests use tests/support/fake_credentials.h. Calls may block on the
// keyring: call them from workers, never from the main thread.
#pragma once

#include <optional>
#include <string>

#include "result.h"

namespace qv {

class CredentialStore {
public:
    virtual ~CredentialStore() = default;

    // The secret kept for the record; none when there is no item.
    virtual Result<std::optional<std::string>> read(const std::string& record_id) = 0;
    // Creates or replaces the record's item.
    virtual Result<void> write(const std::string& record_id, const std::string& secret) = 0;
    // Removes the record's item; a missing item is no error.
    virtual Result<void> remove(const std::string& record_id) = 0;
};

// The error of a keyring operation that failed ({} = the keyring's own description).
AppError credential_store_error(const std::string& detail);

}  // namespace qv
