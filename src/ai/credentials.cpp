/*
 * Keeps secrets in memory by record id, remembers which records were seen with a key, and makes
 * and recognises the keyring errors. The secrets and the marks share one mutex but are separate:
 * forgetting a secret leaves its mark in place.
 */
#include "ai/credentials.h"

#include "language.h"

namespace qv {

namespace {

// The codes travel as the error's code (the run's status carries it to the page); their texts are
// in error.cpp beside the service's.
constexpr std::string_view keyring_unavailable_code = "keyring_unavailable";
constexpr std::string_view keyring_key_unreadable_code = "keyring_key_unreadable";

}  // namespace

// A second secret for the same record replaces the first.
void CredentialStore::keep_in_memory(const std::string& record_id, std::string secret)
{
    std::lock_guard lock(m_memory_mutex);
    m_memory[record_id] = std::move(secret);
}

void CredentialStore::forget_in_memory(const std::string& record_id)
{
    std::lock_guard lock(m_memory_mutex);
    m_memory.erase(record_id);
}

std::optional<std::string> CredentialStore::in_memory(const std::string& record_id)
{
    std::lock_guard lock(m_memory_mutex);
    auto it = m_memory.find(record_id);
    if (it == m_memory.end()) return std::nullopt;
    // Returns a copy, so the caller can use it after the lock is released.
    return it->second;
}

void CredentialStore::note_key(const std::string& record_id, KeySeen seen)
{
    std::lock_guard lock(m_memory_mutex);
    // Any value other than With removes the mark, so the latest sighting wins.
    if (seen == KeySeen::With)
        m_keyed.insert(record_id);
    else
        m_keyed.erase(record_id);
}

bool CredentialStore::known_to_have_key(const std::string& record_id)
{
    std::lock_guard lock(m_memory_mutex);
    return m_keyed.contains(record_id);
}

AppError credential_store_error(const std::string& detail)
{
    return AppError::message(tr("Could not use the system keyring: ", "无法使用系统密钥环：") + detail);
}

AppError keyring_unavailable_error()
{
    return AppError::service(std::string(keyring_unavailable_code), 0);
}

AppError keyring_key_unreadable_error()
{
    return AppError::service(std::string(keyring_key_unreadable_code), 0);
}

bool is_keyring_unavailable(const AppError& error)
{
    // Both codes count, and the kind must be Service too: an error that only mentions the keyring
    // in its text does not match.
    return error.kind() == AppError::Kind::Service &&
           (error.code() == keyring_unavailable_code || error.code() == keyring_key_unreadable_code);
}

}  // namespace qv
