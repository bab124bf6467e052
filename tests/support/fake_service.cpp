/*
 * Runs a real HTTP server on a loopback port, records each request and answers it from a table of
 * routes. The constructor binds the port and starts the listening thread; the handler turns a
 * request into a RecordedRequest, gets a reply from answer, then waits, sends or breaks off as the
 * reply says. Server threads and the test share the requests, the routes and the stopping flag
 * under m_mutex, and m_changed signals both new requests and the shutdown.
 */
#include "support/fake_service.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <filesystem>

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "support/eventually.h"

namespace qv::test {

namespace {

int port_of(const sockaddr_storage& address)
{
    if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
    if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
    return -1;
}

// The server's socket of the connection from `peer_port` to `local_port`: the server library does
// not hand it to handlers, so it is found among the process's open descriptors.
int connection_socket(int local_port, int peer_port)
{
    // Descriptors that are not connected sockets fail one of the two calls and are skipped. The
    // order of the ports matters when the client lives in this process too: with the server on
    // 40000 and the client on 51000, the server's end is local 40000, peer 51000, and the client's
    // end is the reverse.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        int fd = std::atoi(entry.path().filename().c_str());
        sockaddr_storage local {}, peer {};
        socklen_t local_size = sizeof local, peer_size = sizeof peer;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_size) != 0) continue;
        if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_size) != 0) continue;
        if (port_of(local) == local_port && port_of(peer) == peer_port) return fd;
    }
    return -1;
}

}  // namespace

class FakeService::Server : public httplib::Server {};

// The handler stores names in lower case, so ask in lower case: "authorization" finds what was
// sent as "Authorization".
std::optional<std::string> RecordedRequest::header(const std::string& name) const
{
    auto it = headers.find(name);
    if (it == headers.end()) return std::nullopt;
    return it->second;
}

// The pointer leads into this request's own parts, so it is valid only while the request lives and
// its parts are unchanged.
const RecordedPart* RecordedRequest::part(const std::string& name) const
{
    for (const auto& p : parts)
        if (p.name == name) return &p;
    return nullptr;
}

FakeReply FakeReply::service_error(int status, const std::string& code, const std::string& message)
{
    nlohmann::json body {{"error", {{"code", code}, {"message", message}}}};
    return FakeReply::json(status, body.dump());
}

FakeService::FakeService() : m_server(std::make_unique<Server>())
{
    auto handle = [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader* reader) {
        RecordedRequest recorded;
        recorded.method = req.method;
        // Routes match without the query: "/v1/models?limit=5" is recorded as "/v1/models". With
        // no '?', find gives npos and the whole target is kept.
        recorded.path = req.target.substr(0, req.target.find('?'));
        for (const auto& [name, value] : req.headers) {
            std::string lower = name;
            for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            recorded.headers.emplace(lower, value);
        }
        if (reader) {
            if (req.is_multipart_form_data()) {
                (*reader)(
                    [&](const httplib::MultipartFormData& file) {
                        recorded.parts.push_back({file.name, file.filename, file.content_type, {}});
                        return true;
                    },
                    [&](const char* data, size_t length) {
                        // Content can arrive in several pieces, each belonging to the part whose
                        // header came last.
                        recorded.parts.back().content.append(data, length);
                        return true;
                    });
            } else {
                (*reader)([&](const char* data, size_t length) {
                    recorded.body.append(data, length);
                    return true;
                });
            }
        } else {
            recorded.body = req.body;
        }

        FakeReply reply = answer(recorded);
        if (reply.delay.count() > 0) {
            std::unique_lock lock(m_mutex);
            // The wait releases the mutex, so other requests go on during the delay, and shutdown
            // cuts it short. Wake-ups for new requests fail the predicate and the wait resumes.
            m_changed.wait_for(lock, reply.delay, [this] { return m_stopping; });
        }
        std::string content_type = reply.content_type;
        if (reply.charset) content_type += "; charset=" + *reply.charset;
        switch (reply.drop) {
        // Shutting the socket down in both directions ends the connection before any status line
        // is sent. The descriptor is not closed here, as it still belongs to the server library.
        case Drop::BeforeAnswer:
            ::shutdown(connection_socket(m_port, req.remote_port), SHUT_RDWR);
            res.status = reply.status;
            return;
        case Drop::DuringBody: {
            res.status = reply.status;
            auto body = std::make_shared<std::string>(reply.body);
            auto written = std::make_shared<bool>(false);
            // Announces 64 bytes more than the body has, sends half of it, then fails on the
            // second call. A 100-byte body is announced as 164 and breaks off after 50. Both
            // values are shared pointers because the provider runs after this handler has
            // returned.
            res.set_content_provider(body->size() + 64, content_type,
                                     [body, written](size_t, size_t, httplib::DataSink& sink) {
                                         if (*written) return false;
                                         *written = true;
                                         sink.write(body->data(), body->size() / 2);
                                         return true;
                                     });
            return;
        }
        case Drop::Never: {
            res.status = reply.status;
            // An empty body becomes one space, so that every round has something to send. The
            // rounds end when the service stops or a write fails because the client has gone.
            auto body = std::make_shared<std::string>(reply.body.empty() ? std::string(" ") : reply.body);
            res.set_chunked_content_provider(content_type, [this, body](size_t, httplib::DataSink& sink) {
                {
                    std::lock_guard lock(m_mutex);
                    if (m_stopping) return false;
                }
                return sink.write(body->data(), body->size());
            });
            return;
        }
        case Drop::None:
            res.status = reply.status;
            res.set_content(reply.body, content_type.c_str());
            return;
        }
    };
    // The pattern matches every path, so requests for unknown ones are recorded too, before answer
    // gives them a 404.
    m_server->Get(".*", [handle](const httplib::Request& req, httplib::Response& res) { handle(req, res, nullptr); });
    m_server->Post(".*", [handle](const httplib::Request& req, httplib::Response& res,
                                  const httplib::ContentReader& reader) { handle(req, res, &reader); });
    m_server->Delete(".*", [handle](const httplib::Request& req, httplib::Response& res,
                                    const httplib::ContentReader& reader) { handle(req, res, &reader); });
    m_server->Put(".*", [handle](const httplib::Request& req, httplib::Response& res,
                                 const httplib::ContentReader& reader) { handle(req, res, &reader); });

    // Binding here rather than in the thread makes the port known, and a failure to listen
    // visible, before the constructor returns.
    m_port = m_server->bind_to_any_port("127.0.0.1");
    if (m_port <= 0) throw std::runtime_error("the fake service could not listen on 127.0.0.1");
    m_thread = std::thread([this] { m_server->listen_after_bind(); });
    // Stopping a server whose loop has not started yet would leave the loop running forever.
    (void)eventually([this] { return m_server->is_running(); });
}

FakeService::~FakeService()
{
    {
        std::lock_guard lock(m_mutex);
        // Set before stop, because the listening thread ends only once its handlers have returned;
        // a delayed or endless reply would otherwise hold up the join.
        m_stopping = true;
    }
    m_changed.notify_all();
    m_server->stop();
    if (m_thread.joinable()) m_thread.join();
}

std::string FakeService::origin() const
{
    return "http://127.0.0.1:" + std::to_string(m_port);
}

std::string FakeService::base_url() const
{
    return origin() + "/v1";
}

void FakeService::on(const std::string& method, const std::string& path, FakeReply reply)
{
    on(method, path, [reply](const RecordedRequest&) { return reply; });
}

void FakeService::on(const std::string& method, const std::string& path, Responder responder)
{
    std::lock_guard lock(m_mutex);
    // A later call for the same method and path replaces the reply. The path is the full one: a
    // client using base_url() + "/models" needs a route for "/v1/models".
    m_routes[{method, path}] = std::move(responder);
}

FakeReply FakeService::answer(const RecordedRequest& request)
{
    Responder responder;
    {
        std::lock_guard lock(m_mutex);
        m_requests.push_back(request);
        auto it = m_routes.find({request.method, request.path});
        if (it != m_routes.end()) responder = it->second;
    }
    m_changed.notify_all();
    if (!responder) return FakeReply::service_error(404, "not_found", "no such route");
    // Called on a copy and without the lock, so a responder may block, read requests() or change
    // routes. The request is already recorded by then.
    return responder(request);
}

std::vector<RecordedRequest> FakeService::requests() const
{
    std::lock_guard lock(m_mutex);
    return m_requests;
}

std::size_t FakeService::request_count() const
{
    std::lock_guard lock(m_mutex);
    return m_requests.size();
}

// Returns once the requests have been received, which can be before they are answered. The count
// starts again from zero after clear(), which leaves the routes in place.
bool FakeService::wait_for_requests(std::size_t count, std::chrono::milliseconds limit) const
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, limit, [&] { return m_requests.size() >= count; });
}

void FakeService::clear()
{
    std::lock_guard lock(m_mutex);
    m_requests.clear();
}

}  // namespace qv::test
