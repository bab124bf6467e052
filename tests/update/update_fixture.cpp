/*
 * Builds the surroundings an updater test needs: a small installed program, a signed update
 * bundle, an HTTPS server on the loopback address that offers it, and an app whose options point
 * at all of these. Bundles are made in memory, signed through the minisign command line tool, and
 * handed to the server together with a manifest carrying the signature. Server settings and
 * request counts sit behind one mutex, because the handlers run on other threads than the test.
 * Helpers compare folder trees, limit disk space, and read back events, log text and recorded
 * restarts.
 */
#include "update_fixture.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "language.h"
#include "log.h"
#include "update/restart.h"

namespace fs = std::filesystem;

namespace qv::test {

// Gives the command's exit code, or -1 when the shell was ended by a signal or could not be
// started.
int run_command(const std::string& command)
{
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string base64(const std::string& bytes)
{
    // The length libsodium reports includes the terminating NUL: 3 bytes need 5 characters here,
    // and the resize below leaves 4.
    std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating NUL
    return out;
}

CommandRequest request_for(const std::string& command)
{
    CommandRequest request;
    request.command = command;
    request.window_label = "main";
    return request;
}

// The file name and the version both come from the one argument, while manifest_for takes its own
// version. A test can therefore sign for one version and announce another.
std::string comment_for(const std::string& version)
{
    return "timestamp:1766000000 file:quorvane-" + version + "-linux-x86_64.tar.gz version:" + version;
}

// Needs minisign on the PATH. The -W flag leaves the secret key without a password, so sign() can
// run without a prompt; -f overwrites an existing pair.
KeyPair::KeyPair(const fs::path& dir) : m_dir(dir), m_public(dir / "update.pub"), m_secret(dir / "update.key")
{
    // A fresh pair for each test, without a password; the secret half lives in the test's temp folder only.
    std::string command = "minisign -G -f -W -p '" + m_public.string() + "' -s '" + m_secret.string() + "' >/dev/null 2>&1";
    if (run_command(command) != 0) throw std::runtime_error("minisign could not make a key pair");
}

// Encodes the whole public key file, its comment line included, and not just the key line.
std::string KeyPair::pubkey() const
{
    return base64(read_file(m_public));
}

// Each call reuses the same two file names, so calls on one KeyPair must not overlap. The
// signature is returned as text and stays valid after the next call. The trusted comment is put
// between single quotes for the shell, so it must not contain one.
std::string KeyPair::sign(const std::string& bytes, bool legacy, const std::string& trusted_comment) const
{
    auto message = m_dir / "message.bin";
    auto signature = m_dir / "message.minisig";
    write_file(message, bytes);
    std::string command = "minisign -S " + std::string(legacy ? "-l " : "") + "-s '" + m_secret.string() + "' -m '" +
                          message.string() + "' -x '" + signature.string() + "' -t '" + trusted_comment +
                          "' >/dev/null 2>&1";
    if (run_command(command) != 0) throw std::runtime_error("minisign could not sign");
    return read_file(signature);
}

// Packs the entries, in the given order, into a gzip-compressed tar held in a string. For links,
// content holds the target instead of file data.
std::string make_bundle(const std::vector<BundleEntry>& entries)
{
    std::string out;
    archive* a = archive_write_new();
    archive_write_add_filter_gzip(a);
    archive_write_set_format_pax_restricted(a);
    // libarchive hands each compressed block to this callback, which appends it to out and reports
    // the full length as consumed; a smaller count would mean a partial write.
    archive_write_open(
        a, &out, nullptr,
        [](archive*, void* data, const void* buffer, std::size_t length) -> la_ssize_t {
            static_cast<std::string*>(data)->append(static_cast<const char*>(buffer), length);
            return static_cast<la_ssize_t>(length);
        },
        nullptr);
    for (const auto& e : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.path.c_str());
        archive_entry_set_perm(entry, e.mode);
        archive_entry_set_mtime(entry, 1700000000, 0);
        switch (e.kind) {
        case BundleEntry::File:
            archive_entry_set_filetype(entry, AE_IFREG);
            // The tar header stores the size and is written before the data, so it has to be set
            // here.
            archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
            break;
        case BundleEntry::Directory:
            archive_entry_set_filetype(entry, AE_IFDIR);
            break;
        case BundleEntry::Symlink:
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_set_symlink(entry, e.content.c_str());
            break;
        case BundleEntry::Hardlink:
            // A hard link is a regular entry with a link target and no data of its own, hence the
            // size of 0.
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_hardlink(entry, e.content.c_str());
            archive_entry_set_size(entry, 0);
            break;
        }
        if (archive_write_header(a, entry) != ARCHIVE_OK) throw std::runtime_error(archive_error_string(a));
        if (e.kind == BundleEntry::File) archive_write_data(a, e.content.data(), e.content.size());
        archive_entry_free(entry);
    }
    // Closing writes the end-of-archive blocks and the rest of the gzip stream into out, so it has
    // to happen before out is returned.
    archive_write_close(a);
    archive_write_free(a);
    return out;
}

// Registers both handlers, then binds, then starts the listening thread. Binding on the
// constructor's thread means the port is known, and manifest_url() and bundle_url() usable, as
// soon as the object exists.
UpdateServer::UpdateServer(const TlsFiles& tls) : m_server(tls.cert.c_str(), tls.key.c_str())
{
    m_server.Get(manifest_path, [this](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(m_mutex);
        // Counted before the status is looked at, so requests answered with an error count too.
        ++m_requests[req.path];
        res.status = m_manifest_status;
        // A 204 reply means no content and must not carry a body.
        if (m_manifest_status != 204) res.set_content(m_manifest, "application/json");
    });
    m_server.Get(bundle_path, [this](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(m_mutex);
        ++m_requests[req.path];
        if (m_bundle_status != 200) {
            res.status = m_bundle_status;
            res.set_content("no such bundle", "text/plain");
            return;
        }
        // The content provider runs after this handler has returned and released the lock. It
        // works on its own copies of the bytes, sizes and hook, so a later set_bundle does not
        // change a reply under way, and a hook may block or call the setters.
        auto bytes = std::make_shared<std::string>(m_bundle);
        auto sizes = m_chunks.empty() ? std::vector<std::size_t> {bytes->size()} : m_chunks;
        auto hook = m_before_chunk;
        // The chunk that starts at `offset`, held back by the hook, then written whole.
        auto write_chunk = [bytes, sizes, hook](std::size_t offset, httplib::DataSink& sink) {
            // Finds the chunk containing offset. With sizes {4, 6}, offset 0 gives chunk 0 and
            // writes 4 bytes; offset 4 gives start 4, index 1 and writes 6. The sizes must add up
            // to the bundle's length.
            std::size_t start = 0, index = 0;
            while (index < sizes.size() && start + sizes[index] <= offset) start += sizes[index++];
            if (hook) hook(index);
            return sink.write(bytes->data() + offset, sizes[index] - (offset - start));
        };
        // Announced sends a Content-Length. Otherwise the reply uses chunked encoding and the
        // client does not learn the total in advance.
        if (m_length == Length::Announced) {
            res.set_content_provider(bytes->size(), "application/gzip",
                                     [write_chunk](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                         return write_chunk(offset, sink);
                                     });
        } else {
            res.set_chunked_content_provider("application/gzip", [bytes, write_chunk](std::size_t offset,
                                                                                      httplib::DataSink& sink) {
                // Without a stated length, the body ends when the sink is told so; until then the
                // provider keeps being called.
                if (offset >= bytes->size()) {
                    sink.done();
                    return true;
                }
                return write_chunk(offset, sink);
            });
        }
    });
    m_port = m_server.bind_to_any_port("127.0.0.1");
    if (m_port <= 0) throw std::runtime_error("the test server could not bind");
    m_thread = std::thread([this] { m_server.listen_after_bind(); });
}

UpdateServer::~UpdateServer()
{
    // Stopping a server that is not yet listening has no effect, and the join below would then
    // wait forever. A test that ends very quickly can get here before the thread is up.
    eventually([this] { return m_server.is_running(); }, std::chrono::seconds(10));
    m_server.stop();
    if (m_thread.joinable()) m_thread.join();
}

void UpdateServer::set_manifest(int status, std::string body)
{
    std::lock_guard lock(m_mutex);
    m_manifest_status = status;
    m_manifest = std::move(body);
}

// An empty chunks list sends the bundle in one piece.
void UpdateServer::set_bundle(std::string bytes, Length length, std::vector<std::size_t> chunks)
{
    std::lock_guard lock(m_mutex);
    m_bundle = std::move(bytes);
    m_length = length;
    m_chunks = std::move(chunks);
}

void UpdateServer::set_bundle_status(int status)
{
    std::lock_guard lock(m_mutex);
    m_bundle_status = status;
}

void UpdateServer::set_before_chunk(std::function<void(std::size_t)> hook)
{
    std::lock_guard lock(m_mutex);
    m_before_chunk = std::move(hook);
}

int UpdateServer::requests(const std::string& path)
{
    std::lock_guard lock(m_mutex);
    // A path that was never requested gets a new entry with the value 0.
    return m_requests[path];
}

// Makes writes fail once space runs out. Mounting a tmpfs needs privileges; without them the
// constructor falls back to a limit on file size. That limit applies to each file separately and
// to the whole process, not just to the folder, until the destructor lifts it.
SmallDisk::SmallDisk(const fs::path& folder, std::size_t bytes) : m_folder(folder)
{
    fs::create_directories(folder);
    auto options = "size=" + std::to_string(bytes);
    if (::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0) {
        m_mounted = true;
        return;
    }
    rlimit limit {};
    if (::getrlimit(RLIMIT_FSIZE, &limit) != 0) throw std::runtime_error("cannot read the file size limit");
    // Only the soft limit is lowered, so the destructor can raise it again without privileges.
    m_old_soft_limit = limit.rlim_cur;
    // Past the limit the kernel sends SIGXFSZ, which would end the test program; ignored, the write fails.
    m_old_handler = std::signal(SIGXFSZ, SIG_IGN);
    limit.rlim_cur = bytes;
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) throw std::runtime_error("cannot set the file size limit");
    m_limited = true;
}

// The limit is restored before the signal handler, so no write can meet the low limit with SIGXFSZ
// active again. The detaching unmount succeeds even if files in the folder are still open.
SmallDisk::~SmallDisk()
{
    if (m_mounted) ::umount2(m_folder.c_str(), MNT_DETACH);
    if (m_limited) {
        rlimit limit {};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = m_old_soft_limit;
        ::setrlimit(RLIMIT_FSIZE, &limit);
        std::signal(SIGXFSZ, m_old_handler);
    }
}

void write_file_at(const fs::path& path, const std::string& bytes)
{
    fs::create_directories(path.parent_path());
    write_file(path, bytes);
}

// Maps each relative path to its content, so two trees can be compared with ==. The fixture's own
// install gives "bin/" and "share/" with empty values, "bin/quorvane" with "old program" and
// "share/old.txt" with "old data".
std::map<std::string, std::string> snapshot(const fs::path& root)
{
    std::map<std::string, std::string> files;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        auto name = it->path().lexically_relative(root).string();
        // Tested first because is_directory() follows links: a link to a folder would otherwise be
        // listed as a folder.
        if (it->is_symlink())
            files[name] = "-> " + fs::read_symlink(it->path()).string();
        else if (it->is_directory())
            files[name + "/"] = "";
        else
            files[name] = read_file(it->path());
    }
    return files;
}

// Names everything next to root except root itself, in no particular order. An update that tidies
// up its temporary files leaves the list as it was.
std::vector<std::string> leftovers_beside(const fs::path& root)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(root.parent_path()))
        if (entry.path().filename() != root.filename()) names.push_back(entry.path().filename().string());
    return names;
}

// Creates the old install, sends the log to the temp folder and fills in the options. The server
// is already bound by then, so its URL contains the real port.
UpdateFixture::UpdateFixture()
    : tls(dir.path()), keys(dir.path()), server(tls), install_root(dir / "opt" / "quorvane")
{
    fs::create_directories(install_root / "bin");
    fs::create_directories(install_root / "share");
    write_file(install_root / "bin" / "quorvane", "old program");
    fs::permissions(install_root / "bin" / "quorvane", fs::perms(0755));
    write_file(install_root / "share" / "old.txt", "old data");

    set_ui_language(Language::English);
    log::Config config = log::app_config(dir / "logs");
    config.to_stdout = false;
    if (!log::Logger::global().configure(config)) throw std::runtime_error("could not configure the log");

    UpdaterOptions options;
    options.endpoint = server.manifest_url();
    options.pubkey = keys.pubkey();
    options.ca_file = tls.cert.string();
    options.target = "linux-x86_64";
    options.layout = InstallLayout {install_root, fs::path("bin") / "quorvane"};
    app.managed<UpdaterOptions>() = options;
    // Records the program instead of replacing the test process, and reports success. Unlike a
    // real exec it returns, so the code that asked for the restart carries on.
    app.managed<RestartSequence>().set_exec([this](const fs::path& program) -> Result<void> {
        std::lock_guard lock(m_restart_mutex);
        m_restarts.push_back(program);
        return {};
    });
}

UpdateFixture::~UpdateFixture()
{
    // Background work may still use the server, the temp folder or the restart list, so it has to
    // finish before the members are destroyed.
    app.wait_idle();
}

// The signature file's text is base64-encoded as a whole. Nothing here checks it against the
// bundle or the version, so tests can pass mismatched values.
std::string UpdateFixture::manifest_for(const std::string& version, const std::string& signature_text)
{
    Json manifest {{"version", version},
                   {"notes", "fixes"},
                   {"pub_date", "2026-12-01T00:00:00Z"},
                   {"url", server.bundle_url()},
                   {"signature", base64(signature_text)}};
    return manifest.dump();
}

// Leaves out share/old.txt and adds share/new.txt, so a snapshot shows whether the old tree was
// replaced or merely written over.
std::string UpdateFixture::new_bundle(const std::string& program)
{
    return make_bundle({{"bin/", "", BundleEntry::Directory, 0755},
                        {"bin/quorvane", program, BundleEntry::File, 0755},
                        {"share/", "", BundleEntry::Directory, 0755},
                        {"share/new.txt", "new data"}});
}

// Signs the very bytes it serves, with one version in both the manifest and the trusted comment.
// The bundle is returned for tests that compare or alter it.
std::string UpdateFixture::publish(const std::string& version, const std::string& program)
{
    auto bundle = new_bundle(program);
    server.set_manifest(200, manifest_for(version, keys.sign(bundle, false, comment_for(version))));
    server.set_bundle(bundle);
    return bundle;
}

// Edits a copy and stores it back, so the app's options stay unchanged if the callback throws.
void UpdateFixture::change_options(const std::function<void(UpdaterOptions&)>& change)
{
    auto options = app.managed<UpdaterOptions>();
    change(options);
    app.managed<UpdaterOptions>() = options;
}

std::vector<Json> UpdateFixture::progress_events()
{
    std::vector<Json> values;
    for (const auto& e : app.events_named("quorvane://update-progress")) values.push_back(e.payload);
    return values;
}

std::string UpdateFixture::log_text()
{
    // Lines still waiting in the logger would be missing from the file without this flush.
    log::Logger::global().flush();
    return read_file(dir / "logs" / "Quorvane.log");
}

// Returns a copy taken under the lock the exec hook uses, so a restart on another thread cannot
// change it while a test reads it.
std::vector<fs::path> UpdateFixture::restarts()
{
    std::lock_guard lock(m_restart_mutex);
    return m_restarts;
}

}  // namespace qv::test
