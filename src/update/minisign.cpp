/*
 * Checks minisign signatures, so that a bundle counts as verified only if the holder of the update
 * key signed it. Key and signature arrive as text, are cut into lines, decoded from base64 and
 * split at fixed offsets into structures; the checks then take those structures with the data, in
 * memory or behind a descriptor. Both ways of reading the data end in the same two Ed25519 checks:
 * the signature over the data or its hash, then a second one over that signature and the trusted
 * comment. The only shared state is libsodium's one-time initialisation, which every public
 * function ensures before its work.
 */
#include "update/minisign.h"

#include <fmt/format.h>
#include <sodium.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

namespace qv::minisign {

namespace {

constexpr std::string_view untrusted_prefix = "untrusted comment:";
constexpr std::string_view trusted_prefix = "trusted comment: ";

AppError failure(std::string text)
{
    return AppError::shell(std::move(text));
}

// sodium_init gives 0 on the first success, 1 when already initialised and -1 on failure, hence
// ">= 0". The outcome is kept, so a failure is reported again on later calls without another
// attempt.
bool init_sodium()
{
    static std::once_flag once;
    static bool ready = false;
    std::call_once(once, [] { ready = sodium_init() >= 0; });
    return ready;
}

std::optional<std::string> decode_base64(std::string_view text)
{
    // An upper bound for the decoded size: 56 characters get 45 bytes of room for the 42 they
    // hold. The string is cut to the real length afterwards.
    std::string out(text.size() * 3 / 4 + 3, '\0');
    std::size_t length = 0;
    const char* end = nullptr;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                          " \t\r\n", &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0)
        return std::nullopt;
    // Given an end pointer, libsodium stops at the first foreign character and still reports
    // success, so text with a tail that is not base64 is caught only here.
    if (end != text.data() + text.size()) return std::nullopt;
    out.resize(length);
    return out;
}

// Splits on "\n", dropping a "\r" before it and empty trailing lines.
std::vector<std::string_view> lines_of(std::string_view text)
{
    // The views point into the caller's text, which must outlive them.
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto end = text.find('\n');
        auto line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
}

bool starts_with(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

// `from` must hold at least N bytes, since nothing is checked here; callers compare the decoded
// length first.
template <std::size_t N>
void copy_bytes(std::array<std::uint8_t, N>& to, std::string_view from)
{
    std::copy_n(reinterpret_cast<const std::uint8_t*>(from.data()), N, to.begin());
}

Result<PublicKey> parse_key_line(std::string_view line)
{
    auto bytes = decode_base64(line);
    // 42 bytes are the 2 of the algorithm, 8 of the key id and 32 of the Ed25519 key.
    if (!bytes || bytes->size() != 42) return failure("the update key is not a minisign public key");
    if (bytes->substr(0, 2) != "Ed") return failure("the update key uses an unsupported algorithm");
    PublicKey key;
    copy_bytes(key.key_id, std::string_view(*bytes).substr(2, 8));
    copy_bytes(key.key, std::string_view(*bytes).substr(10, 32));
    return key;
}

// The text of a minisign file given either as such or as the base64 of the whole file.
std::optional<std::string> file_text(std::string_view text)
{
    auto trimmed = text;
    while (!trimmed.empty() && std::isspace(static_cast<unsigned char>(trimmed.front()))) trimmed.remove_prefix(1);
    if (starts_with(trimmed, untrusted_prefix)) return std::string(trimmed);
    auto decoded = decode_base64(trimmed);
    // A bare key line is valid base64 too, but decodes to bytes without the comment prefix. It
    // gives nullopt here, and parse_public_key then reads it as a key line.
    if (decoded && starts_with(*decoded, untrusted_prefix)) return decoded;
    return std::nullopt;
}

}  // namespace

Result<PublicKey> parse_public_key(std::string_view text)
{
    if (!init_sodium()) return failure("could not initialise libsodium");
    if (auto file = file_text(text)) {
        auto lines = lines_of(*file);
        if (lines.size() != 2) return failure("the update key is not a minisign public key");
        return parse_key_line(lines[1]);
    }
    return parse_key_line(text);
}

Result<Signature> parse_signature(std::string_view text)
{
    if (!init_sodium()) return failure("could not initialise libsodium");
    auto file = file_text(text);
    if (!file) return failure("the signature is not a minisign signature");
    auto lines = lines_of(*file);
    // The lines are the untrusted comment, the signature, the trusted comment and the global
    // signature. The count is tested first, so that the indexing stays in range.
    if (lines.size() != 4 || !starts_with(lines[2], trusted_prefix))
        return failure("the signature is not a minisign signature");

    auto bytes = decode_base64(lines[1]);
    // 2 bytes of algorithm, 8 of key id and 64 of signature.
    if (!bytes || bytes->size() != 74) return failure("the signature is not a minisign signature");
    Signature signature;
    auto algorithm = bytes->substr(0, 2);
    // Only the case of the second letter differs: "ED" signs the BLAKE2b hash of the data, "Ed"
    // the data itself.
    if (algorithm == "ED")
        signature.algorithm = Algorithm::Prehashed;
    else if (algorithm == "Ed")
        signature.algorithm = Algorithm::Legacy;
    else
        return failure("the signature uses an unsupported algorithm");
    copy_bytes(signature.key_id, std::string_view(*bytes).substr(2, 8));
    copy_bytes(signature.signature, std::string_view(*bytes).substr(10, 64));

    // Copied without its prefix, because the global signature covers only the text after it and
    // the views end with `file`.
    signature.trusted_comment = std::string(lines[2].substr(trusted_prefix.size()));
    auto global = decode_base64(lines[3]);
    if (!global || global->size() != 64) return failure("the signature's trusted comment is not signed");
    copy_bytes(signature.global_signature, *global);
    return signature;
}

namespace {

using Digest = std::array<unsigned char, crypto_generichash_BYTES_MAX>;

// Checks the signature over `message` (the file, or its BLAKE2b-512 hash for a prehashed signature),
// then the global signature over the signature and the trusted comment.
Result<void> verify_message(const PublicKey& key, const Signature& signature, const unsigned char* message,
                            unsigned long long message_length)
{
    if (crypto_sign_verify_detached(signature.signature.data(), message, message_length, key.key.data()) != 0)
        return failure("the signature does not match the bundle");

    // The global signature covers the 64 raw signature bytes followed by the comment, which ties
    // the comment to this one signature. The length is passed because the bytes may contain zeros.
    std::string signed_comment(reinterpret_cast<const char*>(signature.signature.data()), signature.signature.size());
    signed_comment += signature.trusted_comment;
    if (crypto_sign_verify_detached(signature.global_signature.data(),
                                    reinterpret_cast<const unsigned char*>(signed_comment.data()),
                                    signed_comment.size(), key.key.data()) != 0)
        return failure("the signature's trusted comment does not match");
    return {};
}

Result<void> check_key(const PublicKey& key, const Signature& signature)
{
    if (!init_sodium()) return failure("could not initialise libsodium");
    // Comparing the ids first gives a clearer message for a wrong key; the proof itself is left to
    // verify_message.
    if (signature.key_id != key.key_id) return failure("the signature was made with another key than the update key");
    return {};
}

Result<void> verify_bytes(const PublicKey& key, const Signature& signature, std::string_view data)
{
    const auto* message = reinterpret_cast<const unsigned char*>(data.data());
    if (signature.algorithm == Algorithm::Legacy) return verify_message(key, signature, message, data.size());
    Digest hash {};
    crypto_generichash(hash.data(), hash.size(), message, data.size(), nullptr, 0);
    return verify_message(key, signature, hash.data(), hash.size());
}

Result<void> read_failure(int error)
{
    return failure(fmt::format("could not read the downloaded bundle: {}", std::strerror(error)));
}

}  // namespace

Result<void> verify(const PublicKey& key, const Signature& signature, std::string_view data)
{
    if (auto checked = check_key(key, signature); !checked) return checked;
    return verify_bytes(key, signature, data);
}

Result<void> verify_file(const PublicKey& key, const Signature& signature, int fd)
{
    if (auto checked = check_key(key, signature); !checked) return checked;
    struct stat st {};
    if (::fstat(fd, &st) != 0) return read_failure(errno);
    auto size = static_cast<std::size_t>(st.st_size);

    if (signature.algorithm == Algorithm::Legacy) {
        // mmap refuses a length of 0, so an empty file is checked as an empty message.
        if (size == 0) return verify_bytes(key, signature, {});
        // Mapped, not read: the pages are the file's own and go back to the page cache, not the heap.
        void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (mapped == MAP_FAILED) return read_failure(errno);
        auto verified = verify_bytes(key, signature, std::string_view(static_cast<const char*>(mapped), size));
        ::munmap(mapped, size);
        return verified;
    }

    crypto_generichash_state state;
    // No key and the full 64-byte output, as in verify_bytes, so that both give the same digest
    // for the same data.
    crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
    std::array<unsigned char, 64 * 1024> buffer;
    for (off_t offset = 0;;) {
        // pread takes its own offset, so the descriptor's position neither matters nor moves. With
        // full reads, 150000 bytes are hashed as 65536, 65536 and 18928; a short read merely adds
        // a round.
        auto n = ::pread(fd, buffer.data(), buffer.size(), offset);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return read_failure(errno);
        if (n == 0) break;
        crypto_generichash_update(&state, buffer.data(), static_cast<unsigned long long>(n));
        offset += n;
    }
    Digest hash {};
    crypto_generichash_final(&state, hash.data(), hash.size());
    return verify_message(key, signature, hash.data(), hash.size());
}

}  // namespace qv::minisign
