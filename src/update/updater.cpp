/*
 * Carries an update from the server's manifest to the installed application. `Updater::build`
 * checks the options and parses the key; then `check`, `download`, `verify` and `install` are
 * meant to be called in that order, each taking what the one before produced. `check` and
 * `download` share one https transfer routine that hands the body to a callback, and the version
 * functions decide what counts as newer, both for the manifest and for the signed version. Each
 * failure pairs a kind, from which the caller picks the user's sentence, with a detail text.
 */
#include "update/updater.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <memory>
#include <mutex>
#include <vector>

#include "bounded_json.h"

namespace qv {

namespace {

// The manifest is a few hundred bytes; anything far larger is not one.
constexpr std::size_t manifest_limit = 1024 * 1024;
constexpr long connect_timeout_s = 30;
// A sixth redirect makes libcurl fail the transfer, which is then reported as Network.
constexpr long max_redirects = 5;

// How long one transfer may take, and the speed below which it has stalled.
struct TransferLimits {
    // The whole transfer, connecting and redirects included, however fast it runs.
    std::chrono::milliseconds total;
    // The transfer is given up when it stays below this many bytes per second for all of
    // `low_speed_time`.
    long low_speed_bytes;
    std::chrono::seconds low_speed_time;
};
// A manifest that has moved less than one byte per second for a minute has stalled.
constexpr TransferLimits manifest_limits {std::chrono::seconds(60), 1, std::chrono::seconds(60)};

UpdateError failure(UpdateFailure kind, std::string text)
{
    return {kind, std::move(text)};
}

bool is_success(long status)
{
    // Includes 204, so a caller for whom an empty answer has its own meaning must test that first.
    return status >= 200 && status < 300;
}

struct CurlFree {
    // Lets a unique_ptr own the handle, so each return path of `get` frees it.
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

// One GET of an https address. `on_data` sees the body of the final answer, chunk by chunk, and may
// stop the transfer with a reason. Running out of time fails with `timed_out`, any other transfer
// failure with Network.
class Transfer {
public:
    using DataCallback = std::function<bool(std::string_view data, Transfer& transfer)>;

    // Blocks until the transfer ends and returns the HTTP status. A status such as 404 is not a
    // failure here: callers must test it themselves.
    static UpdateResult<long> get(const std::string& url, const UpdaterOptions& options, const TransferLimits& limits,
                                  UpdateFailure timed_out, const DataCallback& on_data)
    {
        static std::once_flag once;
        // Kept in a static, so that later calls see a failed initialisation too; it is not tried
        // again.
        static CURLcode init = CURLE_OK;
        std::call_once(once, [] { init = curl_global_init(CURL_GLOBAL_DEFAULT); });
        if (init != CURLE_OK)
            return failure(UpdateFailure::Network, fmt::format("could not start libcurl: {}", curl_easy_strerror(init)));

        std::unique_ptr<CURL, CurlFree> handle(curl_easy_init());
        if (!handle) return failure(UpdateFailure::Network, "could not start libcurl");
        Transfer transfer(on_data, handle.get());
        // Starts empty: if libcurl writes no detail, the message falls back to the general text
        // for the code.
        char error[CURL_ERROR_SIZE] = {};
        CURL* h = handle.get();
        curl_easy_setopt(h, CURLOPT_URL, url.c_str());
        // Only https, also after redirects: the manifest and the bundle never travel in the clear.
        curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
        curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
        curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(h, CURLOPT_MAXREDIRS, max_redirects);
        // Keeps libcurl from using signals for its time-outs, which would not be sound in a
        // program with several threads.
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, connect_timeout_s);
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, limits.low_speed_bytes);
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.low_speed_time.count()));
        curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total.count()));
        curl_easy_setopt(h, CURLOPT_USERAGENT, user_agent);
        // Without a file of its own, the transfer uses libcurl's default certificate authorities.
        if (!options.ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, options.ca_file.c_str());
        curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Transfer::on_write);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);

        CURLcode code = curl_easy_perform(h);
        if (code != CURLE_OK) {
            // A callback that stops the transfer surfaces as a mere write error, so its stored
            // reason takes precedence.
            if (transfer.m_reason) return std::move(*transfer.m_reason);
            // libcurl gives this one code for a connect time-out, the total limit and the
            // low-speed limit, so all three end as `timed_out`.
            return failure(code == CURLE_OPERATION_TIMEDOUT ? timed_out : UpdateFailure::Network,
                           fmt::format("could not fetch {}: {}", url, error[0] ? error : curl_easy_strerror(code)));
        }
        return transfer.status();
    }

    long status() const
    {
        // Also usable inside `on_data`, because the headers arrive before the body; `download`
        // relies on that to tell an error page from the bundle.
        long status = 0;
        curl_easy_getinfo(m_handle, CURLINFO_RESPONSE_CODE, &status);
        return status;
    }

    // The body's length as the server announced it.
    std::optional<std::uint64_t> announced_length() const
    {
        // libcurl reports -1 when the server announced no length, which becomes an empty answer.
        curl_off_t length = -1;
        curl_easy_getinfo(m_handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        if (length < 0) return std::nullopt;
        return static_cast<std::uint64_t>(length);
    }

    // Stops the transfer (with on_data returning false) for this reason.
    bool stop(UpdateError reason)
    {
        // Returning false lets a callback record the reason and stop in one statement, `return
        // transfer.stop(...)`.
        m_reason = std::move(reason);
        return false;
    }

private:
    Transfer(const DataCallback& on_data, CURL* handle) : m_on_data(on_data), m_handle(handle) {}

    // Static because libcurl takes a plain function pointer; `user` is the Transfer set as
    // CURLOPT_WRITEDATA.
    static std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user)
    {
        auto* transfer = static_cast<Transfer*>(user);
        std::size_t length = size * count;
        // Returning the full length accepts the chunk. Stopping needs the error value: 0 would
        // count as success for an empty chunk.
        return transfer->m_on_data(std::string_view(data, length), *transfer) ? length : CURL_WRITEFUNC_ERROR;
    }

    // A reference, good only because a Transfer lives no longer than the `get` call that was given
    // the callback.
    const DataCallback& m_on_data;
    // Not owned; the unique_ptr in `get` frees it.
    CURL* m_handle;
    std::optional<UpdateError> m_reason;
};

struct Version {
    // 64-bit numbers; `parse_version` refuses a part that does not fit.
    std::uint64_t major {0}, minor {0}, patch {0};
    std::vector<std::string> pre;  // pre-release identifiers; empty for a release
};

bool all_digits(std::string_view text)
{
    // Empty text is not a number, so "1..2" is refused. The unsigned parameter matters: isdigit is
    // undefined for negative values.
    return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

std::vector<std::string_view> split(std::string_view text, char separator)
{
    std::vector<std::string_view> parts;
    // Gives one part more than there are separators, empty ones included: "a..b" yields "a", ""
    // and "b". The parts are views into `text`, valid only as long as its characters are.
    while (true) {
        auto at = text.find(separator);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return parts;
        text.remove_prefix(at + 1);
    }
}

// Semantic versions hold letters, digits, hyphens and dots only; the manifest's version is shown and
// logged, so nothing else may pass.
bool version_characters(std::string_view text)
{
    // Explicit ranges, because the isalnum family depends on the locale. Empty text passes here
    // and fails later on its number of parts.
    return std::all_of(text.begin(), text.end(),
                       [](char c) {
                           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                                  c == '-' || c == '.' || c == '+';
                       });
}

std::optional<Version> parse_version(std::string_view text)
{
    // Example: "v1.4.0-rc.2+b7" loses the "v", then "+b7"; the first dash splits the rest into the
    // core 1, 4, 0 and the identifiers "rc" and "2".
    if (!text.empty() && (text.front() == 'v' || text.front() == 'V')) text.remove_prefix(1);
    if (!version_characters(text)) return std::nullopt;
    // Build metadata has no say in precedence. It must go before the search for the dash, or the
    // hyphen in "1.0.0+a-b" would start a pre-release.
    text = text.substr(0, text.find('+'));
    auto dash = text.find('-');
    auto core = split(text.substr(0, dash), '.');
    if (core.size() != 3) return std::nullopt;
    Version version;
    std::uint64_t* fields[] = {&version.major, &version.minor, &version.patch};
    for (std::size_t i = 0; i < 3; ++i) {
        if (!all_digits(core[i])) return std::nullopt;
        auto [end, ec] = std::from_chars(core[i].data(), core[i].data() + core[i].size(), *fields[i]);
        // The digits were checked above, so what fails here is a number too large for 64 bits.
        if (ec != std::errc()) return std::nullopt;
    }
    if (dash != std::string_view::npos) {
        for (auto part : split(text.substr(dash + 1), '.')) {
            // Refuses "1.0.0-" and "1.0.0-rc..1".
            if (part.empty()) return std::nullopt;
            version.pre.emplace_back(part);
        }
    }
    return version;
}

// Semantic-version precedence of pre-release identifiers: numbers below words, numbers by value.
int compare_pre(const std::vector<std::string>& a, const std::vector<std::string>& b)
{
    // A release ranks above its own pre-releases: 1.2.0 is newer than 1.2.0-rc.1. Two releases are
    // equal here.
    if (a.empty() || b.empty()) return a.empty() == b.empty() ? 0 : (a.empty() ? 1 : -1);
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        bool an = all_digits(a[i]), bn = all_digits(b[i]);
        if (an && bn) {
            // Compares numbers as text, so their size cannot overflow: fewer digits means smaller
            // ("9" before "10"), and equal lengths compare digit by digit.
            if (a[i].size() != b[i].size()) return a[i].size() < b[i].size() ? -1 : 1;
            if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
        } else if (an != bn) {
            // Exactly one of the two is a number, and that one ranks lower: "1" before "beta".
            return an ? -1 : 1;
        } else if (a[i] != b[i]) {
            return a[i] < b[i] ? -1 : 1;
        }
    }
    // All shared identifiers are equal, so the longer list wins: "rc" comes before "rc.1".
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

UpdateError bad_manifest(std::string text)
{
    return {UpdateFailure::Manifest, std::move(text)};
}

UpdateResult<std::optional<Update>> read_manifest(std::string_view body, const UpdaterOptions& options)
{
    auto parsed = parse_answer_json(body);
    if (parsed.outcome == BoundedJson::Outcome::TooDeep)
        return bad_manifest(fmt::format("the update manifest is nested more than {} levels deep", max_answer_depth));
    const Json& manifest = parsed.value;
    if (!manifest.is_object()) return bad_manifest("the update manifest is not a JSON object");
    auto version = manifest.find("version");
    if (version == manifest.end() || !version->is_string()) return bad_manifest("the update manifest names no version");
    auto newer = is_newer_version(version->get<std::string>(), options.current_version);
    if (!newer)
        return bad_manifest(fmt::format("the update manifest names an invalid version: {}", version->get<std::string>()));
    // Decided before the bundle is looked up, so a manifest that offers nothing newer need not
    // list this platform. The empty optional means no update.
    if (!*newer) return std::optional<Update> {};

    // A platform's own entry wins over the top-level one.
    const Json* entry = &manifest;
    if (auto platforms = manifest.find("platforms"); platforms != manifest.end() && platforms->is_object()) {
        // Without an object for this target, the top-level entry stays in use.
        if (auto own = platforms->find(options.target); own != platforms->end() && own->is_object()) entry = &*own;
    }
    // Address and signature come from the same entry: one missing in the platform's own entry is
    // not filled in from the top level.
    auto url = entry->find("url");
    auto signature = entry->find("signature");
    if (url == entry->end() || !url->is_string() || signature == entry->end() || !signature->is_string())
        return bad_manifest(fmt::format("the update manifest has no bundle for {}", options.target));
    return std::optional<Update> {Update {version->get<std::string>(), url->get<std::string>(),
                                          signature->get<std::string>()}};
}

}  // namespace

// Fixed at compile time by the processor architecture; it is the key looked up under "platforms"
// in the manifest.
std::string updater_target()
{
#if defined(__x86_64__)
    return "linux-x86_64";
#elif defined(__aarch64__)
    return "linux-aarch64";
#elif defined(__i386__)
    return "linux-i686";
#elif defined(__arm__)
    return "linux-armv7";
#else
    return "linux-unknown";
#endif
}

UpdaterOptions updater_options(const UpdaterConfig& config)
{
    UpdaterOptions options;
    // With no endpoint or several, the address stays empty and the build counts as one that does
    // not update itself.
    if (config.endpoints.size() == 1) options.endpoint = config.endpoints.front();
    options.pubkey = config.pubkey;
    options.target = updater_target();
    // May hold an error instead of a layout. That does not prevent a check; `download` and
    // `install` report it.
    options.layout = running_install_layout();
    return options;
}

std::optional<bool> is_newer_version(std::string_view candidate, std::string_view current)
{
    auto a = parse_version(candidate);
    auto b = parse_version(current);
    // Empty when either version does not parse, so callers must tell "unknown" from "not newer".
    if (!a || !b) return std::nullopt;
    // The first part that differs decides, by number: 1.10.0 is newer than 1.9.3. Equal versions
    // are not newer.
    if (a->major != b->major) return a->major > b->major;
    if (a->minor != b->minor) return a->minor > b->minor;
    if (a->patch != b->patch) return a->patch > b->patch;
    return compare_pre(a->pre, b->pre) > 0;
}

std::optional<std::string> trusted_comment_value(std::string_view comment, std::string_view key)
{
    constexpr std::string_view spaces = " \t\r\n\v\f";
    std::optional<std::string> found;
    for (auto start = comment.find_first_not_of(spaces); start != std::string_view::npos;
         start = comment.find_first_not_of(spaces, start)) {
        // The last token has no space after it; the minimum turns npos into the end of the text.
        auto end = std::min(comment.find_first_of(spaces, start), comment.size());
        auto token = comment.substr(start, end - start);
        start = end;
        auto colon = token.find(':');
        // The key must match exactly, up to the first colon. In "timestamp:17 version:1.4.0" the
        // key "version" yields "1.4.0"; a value may itself contain colons.
        if (colon == std::string_view::npos || token.substr(0, colon) != key) continue;
        if (found) return std::nullopt;  // two answers are none
        found = std::string(token.substr(colon + 1));
    }
    return found;
}

UpdateResult<Updater> Updater::build(UpdaterOptions options)
{
    if (options.endpoint.empty()) return failure(UpdateFailure::Setup, "no update address is configured");
    std::string scheme = options.endpoint.substr(0, 8);
    std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
    if (scheme != "https://")
        return failure(UpdateFailure::Setup, fmt::format("the update address is not https: {}", options.endpoint));
    if (options.pubkey.empty()) return failure(UpdateFailure::Setup, "no update key is configured");
    auto key = minisign::parse_public_key(options.pubkey);
    if (!key) return failure(UpdateFailure::Setup, error_message(key.error()));
    if (options.target.empty()) options.target = updater_target();
    return Updater(std::move(options), *key);
}

UpdateResult<std::optional<Update>> Updater::check() const
{
    std::string body;
    // A manifest that times out is reported as Network, since the TooSlow sentence speaks of the
    // update download.
    auto status = Transfer::get(m_options.endpoint, m_options, manifest_limits, UpdateFailure::Network,
                                [&](std::string_view data, Transfer& transfer) {
                                    // Tested before appending, so the body in memory never grows
                                    // past the limit.
                                    if (body.size() + data.size() > manifest_limit)
                                        return transfer.stop(bad_manifest("the update manifest is too large"));
                                    body.append(data);
                                    return true;
                                });
    if (!status) return std::move(status).error();
    // The server's way of saying that there is no update. It must precede the success test,
    // because 204 passes that and its empty body would then be read as a manifest.
    if (*status == 204) return std::optional<Update> {};
    if (!is_success(*status))
        return failure(UpdateFailure::Network, fmt::format("the update server answered {}", *status));
    return read_manifest(body, m_options);
}

UpdateResult<BundleFile> Updater::download(const Update& update, const ChunkCallback& on_chunk,
                                           const std::function<void()>& on_end) const
{
    // A program that cannot be updated in place fetches nothing it could not install.
    if (!m_options.layout) return failure(UpdateFailure::NotInstalled, error_message(m_options.layout.error()));
    auto file = BundleFile::create_beside(m_options.layout->root);
    if (!file) return std::move(file).error();

    const auto& limits = m_options.download;
    auto status = Transfer::get(
        update.url, m_options, {limits.total_time, limits.low_speed_bytes, limits.low_speed_time},
        UpdateFailure::TooSlow, [&](std::string_view data, Transfer& transfer) {
            // The body of an error answer is not the bundle: it is neither kept nor counted.
            if (!is_success(transfer.status())) return true;
            auto announced = transfer.announced_length();
            // Either number is enough to stop. An announced size over the limit ends the download
            // at its first chunk; the running total catches a missing or understated one. With a
            // limit of 100 bytes, 60 stored plus 50 arriving stops, while exactly 100 is allowed.
            if (std::max(announced.value_or(0), file->size() + data.size()) > limits.max_bytes)
                return transfer.stop(failure(UpdateFailure::TooLarge,
                                             fmt::format("the update bundle is larger than {} bytes", limits.max_bytes)));
            // Written before it is reported, so progress counts only bytes that reached the file.
            // A write error keeps its own kind, such as a full disk.
            if (auto written = file->append(data); !written) return transfer.stop(std::move(written).error());
            if (on_chunk) on_chunk(data.size(), announced);
            return true;
        });
    if (!status) return std::move(status).error();
    // An error answer's body was skipped above without stopping the transfer, so the failure is
    // reported here.
    if (!is_success(*status))
        return failure(UpdateFailure::Network, fmt::format("the update server answered {} for the bundle", *status));
    // Called only for a complete download, and before the signature is checked.
    if (on_end) on_end();
    return file;
}

UpdateResult<void> Updater::verify(const Update& update, const BundleFile& bundle) const
{
    auto signature = minisign::parse_signature(update.signature);
    if (!signature) return failure(UpdateFailure::Signature, error_message(signature.error()));
    // Covers the whole file and the trusted comment, so the comment may be relied on only after
    // this has succeeded.
    if (auto verified = minisign::verify_file(m_key, *signature, bundle.fd()); !verified)
        return failure(UpdateFailure::Signature, error_message(verified.error()));

    // The manifest is not signed; the trusted comment is. Naming the version there keeps a manifest
    // from passing off an older, genuinely signed bundle as a newer one.
    auto signed_version = trusted_comment_value(signature->trusted_comment, "version");
    if (!signed_version)
        return failure(UpdateFailure::VersionNotSigned, "the signature's trusted comment names no single version");
    // Compared as text, not by precedence: "v1.4.0" and "1.4.0" do not match.
    if (*signed_version != update.version)
        return failure(UpdateFailure::VersionNotSigned,
                       fmt::format("the bundle is signed as version {}, the manifest offers {}", *signed_version,
                                   update.version));
    // Comparing with true refuses both an older or equal version and one that cannot be compared.
    if (is_newer_version(*signed_version, m_options.current_version) != true)
        return failure(UpdateFailure::NotNewer, fmt::format("the signed version {} is not newer than the running {}",
                                                            *signed_version, m_options.current_version));
    return {};
}

UpdateResult<void> Updater::install(const BundleFile& bundle) const
{
    // Does not look at the signature: callers must have had `verify` succeed on this same bundle.
    if (!m_options.layout) return failure(UpdateFailure::NotInstalled, error_message(m_options.layout.error()));
    return install_bundle(*m_options.layout, bundle);
}

}  // namespace qv
