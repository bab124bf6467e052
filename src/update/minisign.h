// minisign signatures: the public key of the build-time configuration and the signature that the update
// manifest carries for each bundle. Used by the updater (update/updater.h) before anything is installed.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "result.h"

namespace qv::minisign {

struct PublicKey {
    std::array<std::uint8_t, 8> key_id;
    std::array<std::uint8_t, 32> key;
};

enum class Algorithm {
    Legacy,     // "Ed": Ed25519 over the file itself
    Prehashed,  // "ED": Ed25519 over the file's BLAKE2b-512 hash
};

struct Signature {
    Algorithm algorithm;
    std::array<std::uint8_t, 8> key_id;
    std::array<std::uint8_t, 64> signature;
    std::string trusted_comment;                 // the text after "trusted comment: "
    std::array<std::uint8_t, 64> global_signature;  // over `signature` followed by the trusted comment
};

// The key as the configuration holds it: the base64 text of a whole minisign public-key file (comment
// line and key line). The bare key line is accepted too.
Result<PublicKey> parse_public_key(std::string_view text);

// A signature file, either as its own text or base64-encoded as a whole (the form update manifests use).
Result<Signature> parse_signature(std::string_view text);

// Checks that `signature` was made by `key` over `data`, trusted comment included. Errors are
// AppError::shell with a lower-case English reason.
Result<void> verify(const PublicKey& key, const Signature& signature, std::string_view data);
// The same over the whole contents of an open file, read from its start in pieces (a prehashed
// signature) or mapped (a legacy one, which signs the bytes themselves).
Result<void> verify_file(const PublicKey& key, const Signature& signature, int fd);

}  // namespace qv::minisign
