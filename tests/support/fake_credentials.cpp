/*
 * Keeps secrets in a map behind a mutex, with failures that a test switches on and off. Each store
 * operation checks for a lost keyring first, then for its own failure text, and touches the map
 * only if neither is set, so a failed write or removal leaves the stored items as they were.
 */
#include "support/fake_credentials.h"

namespace qv::test {

Result<std::optional<std::string>> FakeCredentialStore::read(const std::string& record_id)
{
    std::lock_guard lock(m_mutex);
    if (m_keyring_lost) return keyring_unavailable_error();
    if (!m_read_failure.empty()) return credential_store_error(m_read_failure);
    auto it = m_items.find(record_id);
    // A missing record is a success holding an empty optional, which callers can tell apart from a
    // failed read.
    if (it == m_items.end()) return std::optional<std::string> {};
    return std::optional<std::string> {it->second};
}

Result<void> FakeCredentialStore::write(const std::string& record_id, const std::string& secret)
{
    std::lock_guard lock(m_mutex);
    // Counts attempts, so a write that is about to fail is included.
    ++m_writes;
    if (m_keyring_lost) return keyring_unavailable_error();
    if (!m_write_failure.empty()) return credential_store_error(m_write_failure);
    m_items[record_id] = secret;
    return {};
}

Result<void> FakeCredentialStore::remove(const std::string& record_id)
{
    std::lock_guard lock(m_mutex);
    if (m_keyring_lost) return keyring_unavailable_error();
    if (!m_remove_failure.empty()) return credential_store_error(m_remove_failure);
    // Erasing an absent key does nothing, so removing an unknown record succeeds.
    m_items.erase(record_id);
    return {};
}

void FakeCredentialStore::fail_reads(std::string detail)
{
    std::lock_guard lock(m_mutex);
    m_read_failure = std::move(detail);
}

void FakeCredentialStore::lose_keyring(bool lost)
{
    std::lock_guard lock(m_mutex);
    m_keyring_lost = lost;
}

void FakeCredentialStore::fail_writes(std::string detail)
{
    std::lock_guard lock(m_mutex);
    m_write_failure = std::move(detail);
}

void FakeCredentialStore::fail_removals(std::string detail)
{
    std::lock_guard lock(m_mutex);
    m_remove_failure = std::move(detail);
}

std::map<std::string, std::string> FakeCredentialStore::items()
{
    std::lock_guard lock(m_mutex);
    return m_items;
}

// Bypasses the injected failures and the write count, so a test can seed records at any time.
void FakeCredentialStore::put(const std::string& record_id, const std::string& secret)
{
    std::lock_guard lock(m_mutex);
    m_items[record_id] = secret;
}

int FakeCredentialStore::writes()
{
    std::lock_guard lock(m_mutex);
    return m_writes;
}

}  // namespace qv::test
