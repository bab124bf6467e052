// A self-signed TLS certificate for 127.0.0.1 and its key, made with openssl at test time; the
// certificate also serves as the CA file of a client that is to trust it.
#pragma once

#include <filesystem>

namespace qv::test {

struct TlsFiles {
    std::filesystem::path cert;
    std::filesystem::path key;
    // Writes cert.pem and key.pem into `dir`; throws when openssl cannot make them.
    explicit TlsFiles(const std::filesystem::path& dir);
};

}  // namespace qv::test
