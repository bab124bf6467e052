// FakeService: an HTTP server on 127.0.0.1 standing in for the maker's service or for a user's speech
// provider. Every request is recorded (method, path, headers, body, multipart parts in order); each
// route answers as the test scripts it: status, content type and charset, body, a delay, or a
// connection dropped before the answer or in the middle of the body, or a body without end.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace qv::test {

struct RecordedPart {
    std::string name;
    std::string file_name;     // empty for a plain field
    std::string content_type;  // empty when the part declared none
    std::string content;
};

struct RecordedRequest {
    std::string method;
    std::string path;  // as sent, percent-encoding kept
    std::multimap<std::string, std::string> headers;  // lower-case names
    std::string body;  // empty for multipart bodies, whose parts are below
    std::vector<RecordedPart> parts;

    std::optional<std::string> header(const std::string& name) const;
    const RecordedPart* part(const std::string& name) const;
};

enum class Drop {
    None,
    BeforeAnswer,  // the connection closes before anything is written
    DuringBody,    // the status and headers go out, then half of the body, then the connection closes
    Never,         // the body never ends: it is sent over and over, chunked, until the client hangs up
};

struct FakeReply {
    int status {200};
    std::string content_type {"application/json"};
    std::optional<std::string> charset;  // appended as "; charset={}"
    std::string body;
    std::chrono::milliseconds delay {0};
    Drop drop {Drop::None};

    static FakeReply json(int status, std::string body) { return FakeReply {status, "application/json", std::nullopt, std::move(body)}; }
    static FakeReply text(int status, std::string body) { return FakeReply {status, "text/plain", std::nullopt, std::move(body)}; }
    // The service's error body {"error": {"code", "message"}}.
    static FakeReply service_error(int status, const std::string& code, const std::string& message = "refused");
};

class FakeService {
public:
    using Responder = std::function<FakeReply(const RecordedRequest&)>;

    FakeService();
    ~FakeService();
    FakeService(const FakeService&) = delete;
    FakeService& operator=(const FakeService&) = delete;

    // "http://127.0.0.1:{port}"
    std::string origin() const;
    // origin() + "/v1": the base URL of the maker's service as the client is given it.
    std::string base_url() const;
    int port() const { return m_port; }

    // What a route (method and exact path, query excluded) answers from now on. Routes without a
    // script answer 404 with the service's error body (code "not_found").
    void on(const std::string& method, const std::string& path, FakeReply reply);
    void on(const std::string& method, const std::string& path, Responder responder);

    std::vector<RecordedRequest> requests() const;
    std::size_t request_count() const;
    // Waits until at least `count` requests were recorded; false at the deadline.
    bool wait_for_requests(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(30)) const;
    void clear();

private:
    class Server;
    FakeReply answer(const RecordedRequest& request);

    std::unique_ptr<Server> m_server;
    std::thread m_thread;
    int m_port {0};
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<RecordedRequest> m_requests;
    std::map<std::pair<std::string, std::string>, Responder> m_routes;
    bool m_stopping {false};
};

}  // namespace qv::test
