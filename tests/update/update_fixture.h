// What the update tests share: a loopback https server standing in for the maker's web site (manifest and
// bundle, counting requests), a TLS certificate and a minisign key pair made at test time, tar.gz
// bundles built with libarchive, and a FakeApp whose updater points at all of these.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/eventually.h"
#include "support/fake_app.h"
#include "support/gate.h"
#include "support/temp_dir.h"
#include "support/tls_files.h"
#include "update/mod.h"

namespace qv::test {

// The paths the loopback server answers, and the one text the page sees of any updater failure.
inline constexpr const char* manifest_path = "/download/latest.json";
inline constexpr const char* bundle_path = "/bundle.tar.gz";
inline const std::string failure_en = "Could not update. Check your connection and try again.";

// Runs a shell command line; the exit status.
int run_command(const std::string& command);
std::string base64(const std::string& bytes);

// A call without arguments, as the page sends it.
CommandRequest request_for(const std::string& command);

// The trusted comment a release of `version` is signed with.
std::string comment_for(const std::string& version);

// A minisign key pair made with the minisign tool.
class KeyPair {
public:
    explicit KeyPair(const std::filesystem::path& dir);
    // The configuration's form: base64 of the public-key file.
    std::string pubkey() const;
    // The signature file's text; by default signed as a release of 0.3.0, the version most tests offer.
    std::string sign(const std::string& bytes, bool legacy = false,
                     const std::string& trusted_comment = comment_for("0.3.0")) const;

private:
    std::filesystem::path m_dir;
    std::filesystem::path m_public;
    std::filesystem::path m_secret;
};

struct BundleEntry {
    std::string path;
    std::string content;         // files: the bytes; links: the target
    enum Kind { File, Directory, Symlink, Hardlink } kind = File;
    int mode = 0644;
};
// A tar.gz archive of these entries, in order.
std::string make_bundle(const std::vector<BundleEntry>& entries);

// The https server: "/download/latest.json" answers the manifest set by the test, "/bundle.tar.gz" the
// bundle, with a Content-Length or chunked; `before_chunk` can hold each chunk back.
class UpdateServer {
public:
    enum class Length { Announced, Unannounced };

    explicit UpdateServer(const TlsFiles& tls);
    ~UpdateServer();

    std::string base() const { return "https://127.0.0.1:" + std::to_string(m_port); }
    std::string manifest_url() const { return base() + manifest_path; }
    std::string bundle_url() const { return base() + bundle_path; }

    void set_manifest(int status, std::string body);
    // The bundle in chunks of the given sizes (one chunk of all bytes when empty).
    void set_bundle(std::string bytes, Length length = Length::Announced, std::vector<std::size_t> chunks = {});
    void set_bundle_status(int status);
    // Runs before chunk `index` of the bundle is written (on the server's thread).
    void set_before_chunk(std::function<void(std::size_t index)> hook);

    int requests(const std::string& path);

private:
    httplib::SSLServer m_server;
    std::thread m_thread;
    int m_port {0};
    std::mutex m_mutex;
    std::map<std::string, int> m_requests;
    int m_manifest_status {204};
    std::string m_manifest;
    int m_bundle_status {200};
    std::string m_bundle;
    Length m_length {Length::Announced};
    std::vector<std::size_t> m_chunks;
    std::function<void(std::size_t)> m_before_chunk;
};

// A folder on a disk that holds only about `bytes`: a tmpfs of that size where this process may mount
// one (as root), else the process's file size limit (RLIMIT_FSIZE), past which writes fail with EFBIG
// rather than ENOSPC. Both are undone when it goes.
class SmallDisk {
public:
    SmallDisk(const std::filesystem::path& folder, std::size_t bytes);
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    const char* kind() const { return m_mounted ? "tmpfs" : "file size limit"; }

private:
    std::filesystem::path m_folder;
    bool m_mounted {false};
    bool m_limited {false};
    std::uint64_t m_old_soft_limit {0};
    void (*m_old_handler)(int) {nullptr};
};

// Releases a gate when the scope ends, also when an assertion left it early, so that no server thread
// stays held.
struct ReleaseAtExit {
    Gate& gate;
    ~ReleaseAtExit() { gate.release(); }
};

// Writes a file, making the folders on its way.
void write_file_at(const std::filesystem::path& path, const std::string& bytes);

// A file tree as (relative path -> content or link target) for comparisons.
std::map<std::string, std::string> snapshot(const std::filesystem::path& root);
// Entries beside `root` other than `root` itself.
std::vector<std::string> leftovers_beside(const std::filesystem::path& root);

// A FakeApp with an installed application folder ("opt/quorvane" with "bin/quorvane"), the updater
// pointed at the loopback server and the key pair, the restart recorded instead of executed, and the
// log written to a file that tests read.
class UpdateFixture : public ::testing::Test {
public:
    UpdateFixture();
    ~UpdateFixture() override;

    // A manifest naming `version` with the served bundle and its signature.
    std::string manifest_for(const std::string& version, const std::string& signature_text);
    // Serves a bundle of a new program, signed as a release of `version`, and a manifest naming it; the
    // bundle. (Bundles made at different times differ: gzip stamps them.)
    std::string publish(const std::string& version, const std::string& program = "new program");
    // Changes the updater's options of the app.
    void change_options(const std::function<void(UpdaterOptions&)>& change);
    std::string new_bundle(const std::string& program = "new program");

    std::vector<Json> progress_events();
    std::string log_text();
    std::vector<std::filesystem::path> restarts();

    TempDir dir;
    TlsFiles tls;
    KeyPair keys;
    UpdateServer server;
    std::filesystem::path install_root;
    FakeApp app;

private:
    std::mutex m_restart_mutex;
    std::vector<std::filesystem::path> m_restarts;
};

}  // namespace qv::test
