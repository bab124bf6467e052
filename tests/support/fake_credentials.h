// FakeCredentialStore: an in-memory credential store for tests, with failure injection for each
// operation and a count of the calls made.
#pragma once

#include <map>
#include <mutex>

#include "ai/credentials.h"

namespace qv::test {

class FakeCredentialStore : public CredentialStore {
public:
    Result<std::optional<std::string>> read(const std::string& record_id) override;
    Result<void> write(const std::string& record_id, const std::string& secret) override;
    Result<void> remove(const std::string& record_id) override;

    // From now on the operation fails with the keyring error text `detail` (empty: it works again).
    void fail_reads(std::string detail);
    void fail_writes(std::string detail);
    void fail_removals(std::string detail);
    // From now on (until called with false) every operation finds no keyring to reach.
    void lose_keyring(bool lost);

    std::map<std::string, std::string> items();
    void put(const std::string& record_id, const std::string& secret);
    int writes();

private:
    std::mutex m_mutex;
    std::map<std::string, std::string> m_items;
    std::string m_read_failure, m_write_failure, m_remove_failure;
    int m_writes {0};
    bool m_keyring_lost {false};
};

}  // namespace qv::test
