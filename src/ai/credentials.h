// CredentialStore: where provider keys (and the built-in service's session token) live at rest: one
// secret per provider record, found by the record's id. The system keyring implements it
// (platform/linux/secret_store.h); tests use tests/support/fake_credentials.h. Calls may block on the
// keyring: call them from workers, never from the main thread.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "result.h"

namespace qv {

// Whether a record was last seen with a key (CredentialStore::note_key).
enum class KeySeen { Without, With };

class CredentialStore {
public:
    virtual ~CredentialStore() = default;

    // The secret kept for the record; none when there is no item.
    virtual Result<std::optional<std::string>> read(const std::string& record_id) = 0;
    // Creates or replaces the record's item.
    virtual Result<void> write(const std::string& record_id, const std::string& secret) = 0;
    // Removes the record's item; a missing item is no error.
    virtual Result<void> remove(const std::string& record_id) = 0;

    // Secrets kept in this process's memory only, for as long as it runs: the built-in service's
    // session token while no keyring can be reached (the user signs in again after a restart).
    void keep_in_memory(const std::string& record_id, std::string secret);
    void forget_in_memory(const std::string& record_id);
    std::optional<std::string> in_memory(const std::string& record_id);

    // Whether a key was last seen (read or stored) for the record in this process. When the keyring
    // cannot be reached for a moment, a record known to have a key is not used without it.
    void note_key(const std::string& record_id, KeySeen seen);
    bool known_to_have_key(const std::string& record_id);

private:
    std::mutex m_memory_mutex;
    std::map<std::string, std::string> m_memory;
    std::set<std::string> m_keyed;
};

// The error of a keyring operation that failed ({} = the keyring's own description).
AppError credential_store_error(const std::string& detail);

// No keyring can be reached at all: no session bus, or no Secret Service on it. Storing a key then
// fails with `keyring_unavailable_error`; a provider that turns out to need the key it cannot read
// fails with `keyring_key_unreadable_error`. Both name the missing service in the interface language.
AppError keyring_unavailable_error();
AppError keyring_key_unreadable_error();
bool is_keyring_unavailable(const AppError& error);

}  // namespace qv
