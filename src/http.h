// HttpClient: the one shared HTTP client of the application (held by AppState.http_client), used by
// the transcription request and the service client. libcurl underneath: one easy handle per request,
// so requests on different threads never wait for each other; connections are shared through a cache.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "result.h"

namespace qv {

// Bytes a request reads while it sends them instead of holding a copy: `size` bytes, any range of which
// `read` fills. libcurl reads them in order, and from the start again when it must send them once more.
struct BodySource {
    std::uint64_t size {0};
    std::function<void(std::uint64_t offset, std::span<char> out)> read;

    // Bytes that outlive the request, sent as they are without being copied (a recording is megabytes).
    static BodySource borrowing(std::string_view bytes);
};

// One part of a multipart/form-data body. A part with a file name is a file part.
struct MultipartPart {
    std::string name;
    std::string data;
    std::optional<std::string> file_name;
    std::optional<std::string> content_type;
    // When set, the part's bytes come from here rather than from `data`.
    std::optional<BodySource> source {};
};

struct HttpRequest {
    std::string method = "GET";  // GET, POST or DELETE
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    // At most one of the two bodies; none sends no body.
    std::optional<std::string> body;  // sent as it is; set a Content-Type header with it
    std::vector<MultipartPart> multipart;
};

// A request may be withdrawn from another thread; it then ends with an Http error.
class CancelFlag {
public:
    void cancel() { m_cancelled.store(true); }
    bool cancelled() const { return m_cancelled.load(); }

private:
    std::atomic<bool> m_cancelled {false};
};

struct HttpResponse {
    std::uint16_t status {0};
    std::vector<std::pair<std::string, std::string>> headers;  // names lower-case, in arrival order
    std::string body;  // the raw bytes received
    // Set when the status and headers arrived but the body broke off: reading it is a failure.
    std::optional<AppError> body_error;

    std::optional<std::string> header(std::string_view name) const;
    // The charset parameter of Content-Type, lower-case; none when it declares none.
    std::optional<std::string> charset() const;
    // The whole body as text, decoded by the declared charset (UTF-8 when none or an unknown one),
    // undecodable bytes replaced; an Http error when the body could not be received.
    Result<std::string> text() const;
};

struct HttpOptions {
    std::string user_agent;
    std::chrono::milliseconds connect_timeout {15'000};
    std::chrono::milliseconds total_timeout {180'000};
    // A body that grows past this many bytes is not received further: the answer fails as a broken
    // body does (body_error), whatever its status.
    std::size_t max_body_bytes {8 * 1024 * 1024};
};

// The application's settings: its user agent, 15 s to connect, 180 s for a whole exchange, bodies of
// at most 8 MiB (the answers it reads are a few kilobytes).
HttpOptions default_http_options();

class HttpClient {
public:
    // Builds a client; fails only when libcurl cannot be set up.
    static Result<std::shared_ptr<HttpClient>> create(HttpOptions options = default_http_options());
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Sends one request and waits for the whole answer. A request that cannot be built (a header
    // with a control character, an address other than http or https), sent or answered is an Http
    // error; the status line and headers having arrived, a broken body is reported by body_error.
    // Safe to call from any number of threads at once.
    Result<HttpResponse> send(const HttpRequest& request, const CancelFlag* cancel = nullptr) const;

    // Withdraws every request under way and refuses new ones; for shutting down.
    void cancel_all();

    const HttpOptions& options() const { return m_options; }

private:
    struct Shared;
    HttpClient(HttpOptions options, std::unique_ptr<Shared> shared);

    HttpOptions m_options;
    std::unique_ptr<Shared> m_shared;
    std::atomic<bool> m_closed {false};
};

// The shared client with the application's settings: what the setup sequence builds.
Result<std::shared_ptr<HttpClient>> make_http_client();

// "{} {}": the status number and its standard reason phrase, or "<unknown status code>".
std::string status_text(std::uint16_t status);
// The standard reason phrase of a status code; empty when it has none.
std::string_view reason_phrase(std::uint16_t status);
// Percent-encodes every byte but letters, digits, "-", "_" and "~", so the text stays one path
// segment ("." too: ".." must not climb out of it).
std::string percent_encode_segment(std::string_view text);
// True when the text can stand as a header value: no control character but tab.
bool valid_header_value(std::string_view value);

}  // namespace qv
