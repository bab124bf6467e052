// The updater facility: fetches the update manifest, downloads a bundle, verifies its minisign
// signature with the configured key and installs it in place. It has its own HTTPS transfers (libcurl),
// apart from the application's shared HTTP client. The update cycle (update/mod.h) drives it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "config.h"
#include "result.h"
#include "update/bundle.h"
#include "update/failure.h"
#include "update/minisign.h"

namespace qv {

// One newer release named by the manifest.
struct Update {
    std::string version;
    std::string url;        // the bundle's address
    std::string signature;  // the bundle's minisign signature (the file's text or its base64)
};

// How much and how slowly a bundle may arrive. A download that breaks one of these stops at once and
// leaves nothing behind, so that neither memory, the disk nor the update commands wait on a server
// that sends without end or hardly at all.
struct DownloadLimits {
    std::uint64_t max_bytes = 256ull * 1024 * 1024;
    // Slower than this many bytes a second over `low_speed_time` has stalled.
    long low_speed_bytes = 1024;
    std::chrono::seconds low_speed_time {60};
    std::chrono::milliseconds total_time = std::chrono::minutes(30);
};

// What the updater is built from. The application fills it from the build-time configuration at start
// (`updater_options`); tests point it at a loopback server, a key pair of their own and a CA file.
struct UpdaterOptions {
    std::string endpoint;  // the manifest's https address
    std::string pubkey;    // base64 of a minisign public-key file
    std::string ca_file;   // certificates to trust instead of the system's store; empty: the system's
    std::string current_version = app_version;
    std::string target;  // the manifest's platform key, e.g. "linux-x86_64"
    // The installed application folder, or why there is none (the update is then checked but not installed).
    Result<InstallLayout> layout = AppError::shell("the installed application folder is not known");
    DownloadLimits download;
};

// "linux-x86_64", "linux-aarch64", ...: this build's key in a manifest's `platforms`.
std::string updater_target();

// The options of the running application: the configuration's one endpoint and key, the system's trust
// store, and the folder the running program is installed in.
UpdaterOptions updater_options(const UpdaterConfig& config);

// True when `candidate` is a newer version than `current` (semantic versions, an optional leading "v",
// build metadata ignored). Nothing when either does not read as a version.
std::optional<bool> is_newer_version(std::string_view candidate, std::string_view current);

// The value of `key` in a trusted comment made of whitespace-separated "key:value" tokens; nothing when
// no token or more than one token has that key.
std::optional<std::string> trusted_comment_value(std::string_view comment, std::string_view key);

// Every failure names its kind (update/failure.h) and carries an English detail for the log.
class Updater {
public:
    // Fails when the endpoint is not an https address or the key is not a minisign public key.
    static UpdateResult<Updater> build(UpdaterOptions options);

    // Fetches the manifest: an update when it names a newer version than the running one, nothing when it
    // does not (or answers 204). Fails on network, status and format errors.
    UpdateResult<std::optional<Update>> check() const;

    // Called for every received chunk with its length and the length the server announced, if any.
    using ChunkCallback = std::function<void(std::size_t chunk, std::optional<std::uint64_t> announced)>;
    // Downloads the bundle into a file beside the installed folder, within the download limits; `on_end`
    // runs once when the stream has ended well. Without an installed folder nothing is fetched.
    UpdateResult<BundleFile> download(const Update& update, const ChunkCallback& on_chunk,
                                      const std::function<void()>& on_end) const;
    // Checks the downloaded file against the update's signature and the configured key, and that the
    // signature's trusted comment names the manifest's version ("version:X.Y.Z"), newer than the running one.
    UpdateResult<void> verify(const Update& update, const BundleFile& bundle) const;
    // Installs a verified bundle in place of the installed application folder.
    UpdateResult<void> install(const BundleFile& bundle) const;

private:
    Updater(UpdaterOptions options, minisign::PublicKey key) : m_options(std::move(options)), m_key(key) {}

    UpdaterOptions m_options;
    minisign::PublicKey m_key;
};

}  // namespace qv
