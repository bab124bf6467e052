/*
 * Sends HTTP requests through libcurl and turns what comes back into a response or a localisable
 * error. A client is created once with a libcurl share handle, and each send builds its own easy
 * handle on top of it, so requests reuse connections, DNS answers and TLS sessions. During the
 * transfer, callbacks collect headers and body into a Transfer on the stack of send and poll the
 * cancel flags. A failure before the headers are complete becomes an error, while a later one
 * returns the response with body_error set, which text() reports before decoding. The rest are
 * helpers for charsets, status lines, header values and URL segments.
 */
#include "http.h"

#include <curl/curl.h>
#include <fmt/format.h>
#include <unicode/ucnv.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "config.h"
#include "language.h"
#include "log.h"
#include "outside_text.h"

namespace qv {

namespace {

std::string lower(std::string_view text)
{
    // The lambda takes unsigned char because tolower is undefined for negative values, which bytes
    // from 0x80 up would be as plain char.
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

// The result is a view into the argument, so it is valid only as long as the text behind it. Text
// made up of blanks alone gives an empty view, which on_header uses to spot the line that ends the
// headers.
std::string_view trim_ascii(std::string_view text)
{
    auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    return text;
}

// "8 MiB", "512 KiB" or "100 bytes": a limit as the error names it.
std::string byte_size(std::size_t bytes)
{
    // A unit is used only when it divides the limit exactly, so nothing is rounded: 8388608 gives
    // "8 MiB", 1572864 is no whole number of MiB and gives "1536 KiB", and 1000 gives "1000
    // bytes".
    if (bytes >= 1024 * 1024 && bytes % (1024 * 1024) == 0) return fmt::format("{} MiB", bytes / (1024 * 1024));
    if (bytes >= 1024 && bytes % 1024 == 0) return fmt::format("{} KiB", bytes / 1024);
    return fmt::format("{} bytes", bytes);
}

bool valid_header_name(std::string_view name)
{
    // all_of is true for an empty range, so the empty name has to be refused separately.
    if (name.empty()) return false;
    // With letters and digits these are the characters HTTP allows in a header name. A colon,
    // blank or line break is not among them, so a name cannot end early and start a value or
    // another header.
    constexpr std::string_view extra = "!#$%&'*+-.^_`|~";
    return std::all_of(name.begin(), name.end(), [&](unsigned char c) {
        return std::isalnum(c) || extra.find(static_cast<char>(c)) != std::string_view::npos;
    });
}

// These deleters let unique_ptr own the libcurl objects, so the early returns in send and create
// free whatever was built up to that point.
struct CurlEasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct CurlSlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct CurlMimeDeleter {
    void operator()(curl_mime* mime) const { curl_mime_free(mime); }
};
struct CurlShareDeleter {
    void operator()(CURLSH* share) const { curl_share_cleanup(share); }
};

// What the callbacks of one transfer fill in.
struct Transfer {
    HttpResponse response;
    // True once the blank line after the current header block was seen; send uses it to tell a
    // request without an answer from an answer that broke off.
    bool headers_done {false};
    // May be null, when the caller gave no way to cancel; on_progress checks for that.
    const CancelFlag* cancel {nullptr};
    // Points to the client's own m_closed, so cancel_all reaches transfers that are already
    // running.
    const std::atomic<bool>* closed {nullptr};
    std::size_t max_body {0};
    // libcurl reports a refused chunk as a general write error; this flag tells send that the size
    // limit was the reason.
    bool too_large {false};
};

// libcurl calls this once per complete header line, and the line is not null-terminated, hence the
// view with an explicit length. Lines without a colon that are neither a status line nor blank are
// skipped.
size_t on_header(char* data, size_t size, size_t count, void* user)
{
    auto* transfer = static_cast<Transfer*>(user);
    std::string_view line(data, size * count);
    if (line.rfind("HTTP/", 0) == 0) {
        // A new status line: an interim (1xx) or proxy answer came before; start over.
        transfer->response.headers.clear();
        transfer->headers_done = false;
    } else if (trim_ascii(line).empty()) {
        transfer->headers_done = true;
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
        // Names are stored in lower case, which HttpResponse::header relies on. Repeated headers
        // are all kept, in the order received.
        transfer->response.headers.emplace_back(lower(trim_ascii(line.substr(0, colon))),
                                                std::string(trim_ascii(line.substr(colon + 1))));
    }
    // Any other count would make libcurl abort the transfer.
    return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user)
{
    auto* transfer = static_cast<Transfer*>(user);
    std::size_t length = size * count;
    // The subtraction yields the room left, and min keeps it from wrapping below zero. With a
    // limit of 10 and 8 bytes stored, 2 are left: a chunk of 2 is appended, a chunk of 3 ends the
    // transfer. Comparing this way also avoids an overflowing sum of length and stored size.
    if (length > transfer->max_body - std::min(transfer->max_body, transfer->response.body.size())) {
        // Returning less than was given ends the transfer.
        transfer->too_large = true;
        return 0;
    }
    transfer->response.body.append(data, length);
    return length;
}

// Where libcurl stands in one streamed part; lives until the request's form is freed.
struct SourceCursor {
    // Not owned: it points into the request passed to send, which outlives the transfer.
    const BodySource* source;
    // Stays between 0 and source->size: reading clamps to the end and seeking refuses offsets
    // beyond it. The subtraction in on_source_read depends on this.
    std::uint64_t at {0};
};

size_t on_source_read(char* buffer, size_t size, size_t count, void* user)
{
    auto* cursor = static_cast<SourceCursor*>(user);
    // Hands over what fits the buffer or what is left, whichever is smaller. For a source of 100
    // bytes and a buffer of 64, the calls return 64, then 36, then 0, which libcurl takes as the
    // end of the data.
    auto n = static_cast<std::size_t>(std::min<std::uint64_t>(size * count, cursor->source->size - cursor->at));
    if (n) cursor->source->read(cursor->at, {buffer, n});
    cursor->at += n;
    return n;
}

// libcurl seeks when it has to send the body again, for example after a reused connection turned
// out to be dead. Without this such a retry would fail for streamed parts.
int on_source_seek(void* user, curl_off_t offset, int origin)
{
    auto* cursor = static_cast<SourceCursor*>(user);
    // An offset equal to the size is accepted and makes the next read return 0.
    if (origin != SEEK_SET || offset < 0 || static_cast<std::uint64_t>(offset) > cursor->source->size)
        return CURL_SEEKFUNC_CANTSEEK;
    cursor->at = static_cast<std::uint64_t>(offset);
    return CURL_SEEKFUNC_OK;
}

// libcurl calls this repeatedly during a transfer, also while no data flows. A nonzero return ends
// it with CURLE_ABORTED_BY_CALLBACK, so cancelling takes effect at the next call rather than at
// once.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    auto* transfer = static_cast<Transfer*>(user);
    bool stop = (transfer->cancel && transfer->cancel->cancelled()) || (transfer->closed && transfer->closed->load());
    return stop ? 1 : 0;
}

constexpr std::string_view http_target = "quorvane_lib::http";

// The sentence key for a request that got no answer.
std::string_view failure_cause(CURLcode code)
{
    // The keys name sentences for the user, so several libcurl codes with the same meaning for a
    // user share one key. Codes not listed get the general "http.failed".
    switch (code) {
    case CURLE_COULDNT_CONNECT: return "http.connect";
    case CURLE_OPERATION_TIMEDOUT: return "http.timeout";
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return "http.resolve";
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_ISSUER_ERROR: return "http.certificate";
    // Both a cancelled request and a closed client end here, since on_progress stops the transfer
    // for either.
    case CURLE_ABORTED_BY_CALLBACK: return "http.cancelled";
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE: return "http.broken";
    default: return "http.failed";
    }
}

// The outcome of the one initialisation is kept in a static, so after a failure later calls report
// the same error instead of trying again.
Result<void> global_init()
{
    static std::once_flag once;
    static CURLcode code = CURLE_OK;
    std::call_once(once, [] { code = curl_global_init(CURL_GLOBAL_DEFAULT); });
    if (code != CURLE_OK) return AppError::http(fmt::format("could not start libcurl: {}", curl_easy_strerror(code)));
    return {};
}

}  // namespace

// The connection cache, DNS cache and TLS sessions shared by every request of the client.
struct HttpClient::Shared {
    std::unique_ptr<CURLSH, CurlShareDeleter> share;
    // One mutex per kind of shared data, indexed by curl_lock_data, so work on one kind does not
    // wait for another.
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user)
    {
        // The lock is released in the separate unlock callback, so a scoped guard cannot be used
        // here.
        static_cast<Shared*>(user)->locks[data].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* user) { static_cast<Shared*>(user)->locks[data].unlock(); }
};

// The bytes are not copied: the caller must keep them alive and unchanged while the source is in
// use. The reader does no range check of its own; on_source_read never asks for more than the size
// given here.
BodySource BodySource::borrowing(std::string_view bytes)
{
    return BodySource {bytes.size(), [bytes](std::uint64_t offset, std::span<char> out) {
                           std::memcpy(out.data(), bytes.data() + offset, out.size());
                       }};
}

HttpOptions default_http_options()
{
    // 15 seconds to connect, 180 seconds for the whole request including the connecting, and at
    // most 8 MiB of answer body.
    return HttpOptions {user_agent, std::chrono::milliseconds(15'000), std::chrono::milliseconds(180'000),
                        8 * 1024 * 1024};
}

Result<std::shared_ptr<HttpClient>> make_http_client()
{
    return HttpClient::create(default_http_options());
}

HttpClient::HttpClient(HttpOptions options, std::unique_ptr<Shared> shared)
    : m_options(std::move(options)), m_shared(std::move(shared))
{
}

// Defined here because destroying the unique_ptr needs the complete type of Shared, which only
// this source file has.
HttpClient::~HttpClient() = default;

Result<std::shared_ptr<HttpClient>> HttpClient::create(HttpOptions options)
{
    // Must come before the first other libcurl call.
    QV_TRY(global_init());
    auto shared = std::make_unique<Shared>();
    shared->share.reset(curl_share_init());
    if (!shared->share) return AppError::http("could not create the connection cache");
    curl_share_setopt(shared->share.get(), CURLSHOPT_LOCKFUNC, &Shared::lock);
    curl_share_setopt(shared->share.get(), CURLSHOPT_UNLOCKFUNC, &Shared::unlock);
    // libcurl keeps this raw pointer and passes it to lock and unlock. Moving the unique_ptr into
    // the client later leaves the object at the same address, so the pointer stays valid.
    curl_share_setopt(shared->share.get(), CURLSHOPT_USERDATA, shared.get());
    for (auto data : {CURL_LOCK_DATA_CONNECT, CURL_LOCK_DATA_DNS, CURL_LOCK_DATA_SSL_SESSION})
        if (curl_share_setopt(shared->share.get(), CURLSHOPT_SHARE, data) != CURLSHE_OK)
            return AppError::http("could not share connections between requests");
    return std::shared_ptr<HttpClient>(new HttpClient(std::move(options), std::move(shared)));
}

// Closing is final: the flag is not reset, so running transfers stop at their next progress call
// and later calls of send return an error immediately.
void HttpClient::cancel_all()
{
    m_closed.store(true);
}

// Blocks until the transfer ends. An HTTP error status such as 404 is a normal response here, and
// redirects are not followed, as libcurl does so only on request; callers have to look at the
// status. An error is returned only when the request could not be built or no complete header
// block arrived.
Result<HttpResponse> HttpClient::send(const HttpRequest& request, const CancelFlag* cancel) const
{
    if (m_closed.load()) return AppError::http("the HTTP client was shut down");
    if (request.body && !request.multipart.empty()) return AppError::http("a request cannot have two bodies");

    // Checked before anything is sent: a line break in a value would smuggle in headers of its own.
    // The value itself is never part of the error, since it is usually a secret.
    std::unique_ptr<curl_slist, CurlSlistDeleter> headers;
    // curl_slist_append returns the head of the list, which is the same pointer again after the
    // first entry. Ownership is therefore released before the reset, which would otherwise free
    // the list it is about to hold. On failure it returns null and the old list is still owned and
    // freed.
    auto append_header = [&](const std::string& line) -> bool {
        curl_slist* next = curl_slist_append(headers.get(), line.c_str());
        if (!next) return false;
        headers.release();
        headers.reset(next);
        return true;
    };
    for (const auto& [name, value] : request.headers) {
        if (!valid_header_name(name)) return AppError::http(fmt::format("invalid HTTP header name `{}`", name));
        if (!valid_header_value(value)) {
            std::string text = fmt::format("the value of the HTTP header `{}` is not valid", name);
            // An unusable authorization value usually means a mistyped key, so it gets its own
            // sentence for the user; the plain text goes along as the detail. The name is compared
            // in lower case because header names ignore case.
            if (lower(name) == "authorization") return AppError::http("http.bad_key", {}, std::move(text));
            return AppError::http(std::move(text));
        }
        // "Name;" is libcurl's way to send a header with an empty value.
        if (!append_header(value.empty() ? name + ";" : name + ": " + value))
            return AppError::http("out of memory while building a request");
    }
    // libcurl would otherwise add a form content type to an empty POST and an Expect header to big ones.
    if (!append_header("Expect:")) return AppError::http("out of memory while building a request");
    // A name with a colon and no value tells libcurl to leave out the header it would add itself.
    if (!request.body && request.multipart.empty() && !append_header("Content-Type:"))
        return AppError::http("out of memory while building a request");

    std::unique_ptr<CURL, CurlEasyDeleter> easy(curl_easy_init());
    if (!easy) return AppError::http("could not create a request");
    CURL* h = easy.get();
    // Starts zeroed, so an empty first character after the transfer means libcurl wrote no message
    // and the general text of the code is used.
    std::array<char, CURL_ERROR_SIZE> error_buffer {};
    Transfer transfer;
    transfer.cancel = cancel;
    transfer.closed = &m_closed;
    transfer.max_body = m_options.max_body_bytes;

    curl_easy_setopt(h, CURLOPT_SHARE, m_shared->share.get());
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer.data());
    // Keeps libcurl from using signals for timeouts, which would affect the whole process and is
    // unsuitable with several threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    // Other schemes libcurl may support, such as file, are refused, whatever the URL says.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_USERAGENT, m_options.user_agent.c_str());
    // libcurl reads 0 differently in the two timeouts: here it means its built-in default, for the
    // total timeout no limit at all.
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(m_options.connect_timeout.count()));
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(m_options.total_timeout.count()));
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &on_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
    // Progress reporting is off by default; without this line on_progress would not be called and
    // neither cancel flag would have an effect.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);

    // Declared before the form, whose callbacks read them until it is freed.
    std::vector<std::unique_ptr<SourceCursor>> cursors;
    std::unique_ptr<curl_mime, CurlMimeDeleter> mime;
    if (request.method == "GET") {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "POST") {
        if (!request.multipart.empty()) {
            mime.reset(curl_mime_init(h));
            for (const auto& part : request.multipart) {
                curl_mimepart* p = curl_mime_addpart(mime.get());
                if (!p) return AppError::http("out of memory while building a request");
                curl_mime_name(p, part.name.c_str());
                if (part.source) {
                    // Each cursor is allocated on its own because libcurl keeps its address:
                    // growing the vector moves the pointers but not the cursors.
                    cursors.push_back(std::make_unique<SourceCursor>(SourceCursor {&*part.source}));
                    auto* cursor = cursors.back().get();
                    // The size is stated up front, so the length of the form can be known before
                    // sending. No free callback is given, since the cursors vector owns the
                    // cursor.
                    curl_mime_data_cb(p, static_cast<curl_off_t>(part.source->size), &on_source_read, &on_source_seek,
                                      nullptr, cursor);
                } else {
                    // libcurl copies the data, and the explicit length lets it contain zero bytes.
                    curl_mime_data(p, part.data.data(), part.data.size());
                }
                if (part.file_name) curl_mime_filename(p, part.file_name->c_str());
                if (part.content_type) curl_mime_type(p, part.content_type->c_str());
            }
            curl_easy_setopt(h, CURLOPT_MIMEPOST, mime.get());
        } else {
            const std::string& body = request.body ? *request.body : std::string();
            curl_easy_setopt(h, CURLOPT_POST, 1L);
            // The size must be set before COPYPOSTFIELDS, which copies that many bytes; otherwise
            // libcurl would measure the body with strlen and cut it at the first zero byte. The
            // copy also means that the local body may end with this block.
            curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
            curl_easy_setopt(h, CURLOPT_COPYPOSTFIELDS, body.c_str());
        }
    } else if (request.method == "DELETE") {
        // Setting post fields switches libcurl to a POST; the custom method keeps the word DELETE
        // on the request line even with a body.
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "DELETE");
        if (request.body) {
            curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
            curl_easy_setopt(h, CURLOPT_COPYPOSTFIELDS, request.body->c_str());
        }
    } else {
        return AppError::http(fmt::format("unsupported HTTP method {}", request.method));
    }
    // libcurl does not copy this list. It is declared before the easy handle and so is freed after
    // it.
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

    CURLcode code = curl_easy_perform(h);
    long status = 0;
    // Stays 0 when no status line was received.
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (code != CURLE_OK) {
        std::string detail = error_buffer[0] ? std::string(error_buffer.data()) : curl_easy_strerror(code);
        // The user or the shutdown caused this one, so libcurl's wording about a callback is
        // replaced in the log and the detail.
        if (code == CURLE_ABORTED_BY_CALLBACK) detail = "the request was cancelled";
        // The user sees a sentence by cause; the library's words go to the log.
        std::string url = mask_secrets(request.url);
        std::string address = url_authority(request.url);
        // The dividing line between the two kinds of failure: a timeout while connecting returns
        // an error, whereas a timeout halfway through the body of a 200 answer returns that
        // response with its status, headers and partial body, and body_error set.
        if (!transfer.headers_done || status == 0) {
            log::warn(http_target, "{} {}: {}", request.method, url, detail);
            return AppError::http(std::string(failure_cause(code)), address,
                                  fmt::format("error sending request for url ({}): {}", url, detail));
        }
        // Tested before the general case, because libcurl's own message would speak of a failed
        // write and not of the limit.
        if (transfer.too_large) {
            std::string limit = byte_size(m_options.max_body_bytes);
            log::warn(http_target, "{} {}: the answer passed {}", request.method, url, limit);
            transfer.response.body_error =
                AppError::http("http.too_large", limit, fmt::format("the answer is larger than {} and was not read", limit));
        } else {
            log::warn(http_target, "{} {}: the answer broke off: {}", request.method, url, detail);
            transfer.response.body_error = AppError::http(code == CURLE_OPERATION_TIMEDOUT ? "http.timeout" : "http.broken",
                                                          address, fmt::format("error decoding response body: {}", detail));
        }
    }
    transfer.response.status = static_cast<std::uint16_t>(status);
    // The response is a member of a local, which a return does not move by itself; without
    // std::move the body would be copied.
    return std::move(transfer.response);
}

std::optional<std::string> HttpResponse::header(std::string_view name) const
{
    // Only the name asked for is converted, as the stored ones are in lower case already. With
    // repeated headers the first one wins.
    std::string wanted = lower(name);
    for (const auto& [key, value] : headers)
        if (key == wanted) return value;
    return std::nullopt;
}

std::optional<std::string> HttpResponse::charset() const
{
    auto type = header("content-type");
    if (!type) return std::nullopt;
    std::string_view rest(*type);
    // Each round drops everything up to the next semicolon and looks at the parameter behind it.
    // For `text/html; a=b; charset="UTF-8"` the first round sees `a=b` and goes on, the second
    // finds the charset, strips the quotes and returns "utf-8". It ends at the latest when no
    // semicolon is left.
    while (true) {
        auto semicolon = rest.find(';');
        if (semicolon == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(semicolon + 1);
        std::string_view param = trim_ascii(rest.substr(0, rest.find(';')));
        auto eq = param.find('=');
        if (eq == std::string_view::npos) continue;
        if (lower(trim_ascii(param.substr(0, eq))) != "charset") continue;
        std::string_view value = trim_ascii(param.substr(eq + 1));
        // The length check keeps a lone quote from counting as both the opening and the closing
        // one.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        return lower(value);
    }
}

Result<std::string> HttpResponse::text() const
{
    // A body that is too large or broke off is reported here, so its partial bytes are not taken
    // for the full text; they remain in body.
    if (body_error) return *body_error;
    std::string label = charset().value_or("utf-8");
    UErrorCode status = U_ZERO_ERROR;
    UConverter* converter = ucnv_open(label.c_str(), &status);
    if (U_FAILURE(status) || !converter) {
        // An unknown charset reads as UTF-8, as no declaration does.
        status = U_ZERO_ERROR;
        converter = ucnv_open("UTF-8", &status);
    }
    if (U_FAILURE(status) || !converter) return AppError::http("could not decode the response body");
    icu::UnicodeString decoded(body.data(), static_cast<int32_t>(body.size()), converter, status);
    // Closed before the status is checked, so that the converter is released on failure as well.
    ucnv_close(converter);
    if (U_FAILURE(status)) return AppError::http("could not decode the response body");
    std::string out;
    decoded.toUTF8String(out);
    return out;
}

std::string_view reason_phrase(std::uint16_t status)
{
    // The views point to string literals and stay valid for the whole run. An unlisted status
    // gives an empty view, which callers have to handle.
    switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return {};
    }
}

std::string status_text(std::uint16_t status)
{
    std::string_view reason = reason_phrase(status);
    // 404 gives "404 Not Found"; a status without a phrase, such as 299, gives "299 <unknown
    // status code>".
    return fmt::format("{} {}", status, reason.empty() ? std::string_view("<unknown status code>") : reason);
}

std::string percent_encode_segment(std::string_view text)
{
    std::string out;
    for (unsigned char c : text) {
        // Stricter than URLs require: the dot is encoded too, as is the slash, which would
        // otherwise start a new segment. "a.b/c" becomes "a%2Eb%2Fc", and text beyond ASCII is
        // encoded byte by byte, so "é" in UTF-8 becomes "%C3%A9".
        if (std::isalnum(c) || c == '-' || c == '_' || c == '~')
            out += static_cast<char>(c);
        else
            out += fmt::format("%{:02X}", c);
    }
    return out;
}

bool valid_header_value(std::string_view value)
{
    // Refuses control characters, line breaks and zero bytes included, but allows tab. Taking the
    // byte as unsigned char lets those from 0x80 up pass, as UTF-8 text needs; as negative chars
    // they would count as below 0x20. An empty value is valid, and send has a special form for it.
    return std::none_of(value.begin(), value.end(), [](unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7f; });
}

}  // namespace qv
