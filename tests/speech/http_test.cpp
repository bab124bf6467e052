// The shared HTTP client against a real server on 127.0.0.1: what goes out (user agent, headers,
// multipart parts), what comes back (charsets, broken bodies), and the requests it refuses or ends.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "build_config.h"
#include "http.h"
#include "outside_text.h"
#include "language.h"
#include "support/fake_service.h"

namespace qv {
namespace {

using test::Drop;
using test::FakeService;
using test::FakeReply;

// Each call builds a separate client. A test that needs several requests to share one client must
// keep the returned pointer. EXPECT is used because gtest's ASSERT macros work only in functions
// that return void.
std::shared_ptr<HttpClient> client(HttpOptions options = default_http_options())
{
    auto made = HttpClient::create(std::move(options));
    EXPECT_TRUE(made.ok());
    return *made;
}

TEST(HttpClient, sends_the_user_agent_headers_and_a_multipart_body_in_part_order)
{
    FakeService fake;
    fake.on("POST", "/upload", FakeReply::json(200, "{}"));
    HttpRequest request;
    request.method = "POST";
    request.url = fake.origin() + "/upload";
    request.headers = {{"Authorization", "Bearer k"}};
    // The length is given because the content holds a zero byte: built from the literal alone, the
    // string would end after "RIFF" and have 4 bytes instead of 6.
    request.multipart = {{"file", std::string("RIFF\0\x01", 6), "speech.wav", "audio/wav"},
                         {"model", "m1", std::nullopt, std::nullopt}};
    auto response = client()->send(request);
    ASSERT_TRUE(response.ok()) << error_message(response.error());
    EXPECT_EQ(response->status, 200);

    auto seen = fake.requests().at(0);
    EXPECT_EQ(seen.header("user-agent"), "quorvane/0.2.3");
    EXPECT_EQ(seen.header("authorization"), "Bearer k");
    // libcurl can add "Expect: 100-continue" to an upload by itself and then wait for an interim
    // answer before it sends the body.
    EXPECT_FALSE(seen.header("expect"));
    // The boundary differs between requests, so only the beginning is compared: rfind with
    // position 0 finds the text at the very start or not at all.
    EXPECT_EQ(seen.header("content-type").value_or("").rfind("multipart/form-data; boundary=", 0), 0u);
    ASSERT_EQ(seen.parts.size(), 2u);
    EXPECT_EQ(seen.parts[0].name, "file");
    EXPECT_EQ(seen.parts[0].file_name, "speech.wav");
    EXPECT_EQ(seen.parts[0].content_type, "audio/wav");
    EXPECT_EQ(seen.parts[0].content, std::string("RIFF\0\x01", 6));
    EXPECT_EQ(seen.parts[1].name, "model");
    // A part without a file name or type must go out as a plain form field. The fake reports the
    // absent values as empty strings.
    EXPECT_EQ(seen.parts[1].file_name, "");
    EXPECT_EQ(seen.parts[1].content_type, "");
    EXPECT_EQ(seen.parts[1].content, "m1");
}

// Bytes made on demand, as a recording's file is: the byte at i is i * 7 mod 251, and every read is
// checked to stay within the part.
BodySource pattern_source(std::uint64_t size)
{
    // A byte depends only on its absolute offset, so the result is the same however the reads are
    // divided: offset 40 gives 280 % 251 = 29 whether it begins a read or lies within one. The
    // pattern repeats after 251 bytes, which divides no power of two, so a buffer of such a size
    // that is skipped or sent twice shifts the bytes and is noticed. The size is captured by value
    // because the source outlives this call.
    return BodySource {size, [size](std::uint64_t offset, std::span<char> out) {
                           EXPECT_LE(offset + out.size(), size);
                           for (std::size_t i = 0; i < out.size(); ++i)
                               out[i] = static_cast<char>((offset + i) * 7 % 251);
                       }};
}

// The whole content of pattern_source(size) at once, for comparison. The two formulas must stay
// the same.
std::string pattern_bytes(std::size_t size)
{
    std::string out(size, '\0');
    for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>(i * 7 % 251);
    return out;
}

TEST(HttpClient, a_part_read_from_a_source_arrives_byte_for_byte_in_its_place)
{
    FakeService fake;
    fake.on("POST", "/upload", FakeReply::json(200, "{}"));
    // Larger than libcurl's buffer and not a multiple of it, so that it is read in many uneven steps.
    const std::size_t size = 3 * 1024 * 1024 + 7;
    const std::string borrowed = "borrowed bytes";
    HttpRequest request;
    request.method = "POST";
    request.url = fake.origin() + "/upload";
    // The first and third parts leave their content empty and supply a source instead, while the
    // middle one carries its text directly. Mixing them shows that a streamed part does not
    // disturb its neighbours. The borrowed string is declared before the request, so it is still
    // alive during the send.
    request.multipart = {{"file", {}, "speech.wav", "audio/wav", pattern_source(size)},
                         {"model", "m1", std::nullopt, std::nullopt},
                         {"note", {}, std::nullopt, std::nullopt, BodySource::borrowing(borrowed)}};
    auto response = client()->send(request);
    ASSERT_TRUE(response.ok()) << error_message(response.error());
    EXPECT_EQ(response->status, 200);

    auto seen = fake.requests().at(0);
    ASSERT_EQ(seen.parts.size(), 3u);
    EXPECT_EQ(seen.parts[0].file_name, "speech.wav");
    EXPECT_EQ(seen.parts[0].content_type, "audio/wav");
    // Compared with == inside EXPECT_TRUE, so that a failure does not print megabytes of binary
    // data as EXPECT_EQ would.
    EXPECT_TRUE(seen.parts[0].content == pattern_bytes(size)) << "the streamed part differs";
    EXPECT_EQ(seen.parts[1].content, "m1");
    EXPECT_EQ(seen.parts[2].content, borrowed);
}

// One connection: the request's head is taken in and then, with most of a large body still to come,
// the server answers at once (reading on until the client has gone, so that no reset swallows the
// answer) or hangs up without a word.
class EarlyServer {
public:
    enum class Then { Answer, HangUp };

    // The port is left at zero, so the system picks a free one and getsockname reads it back for
    // url(). The socket listens before the thread starts, so a client may connect at once and
    // waits in the backlog until accept takes it.
    explicit EarlyServer(Then then)
    {
        m_listening = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(m_listening, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(m_listening, 1), 0);
        socklen_t length = sizeof address;
        ::getsockname(m_listening, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this, then] { serve(then); });
    }
    // The thread uses the listening socket, so it is joined before the socket is closed. It ends
    // only after a client has connected and been served, so each server built must receive one
    // request.
    ~EarlyServer()
    {
        m_thread.join();
        ::close(m_listening);
    }
    EarlyServer(const EarlyServer&) = delete;
    EarlyServer& operator=(const EarlyServer&) = delete;

    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/upload"; }

private:
    void serve(Then then)
    {
        int fd = ::accept(m_listening, nullptr, nullptr);
        if (fd < 0) return;
        std::string head;
        char buffer[4096];
        // The head may arrive in several pieces, and the last of them may already hold the first
        // bytes of the body. These stay in the buffer unread. A closed or failed connection ends
        // the loop as well.
        while (head.find("\r\n\r\n") == std::string::npos) {
            auto n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            head.append(buffer, static_cast<std::size_t>(n));
        }
        if (then == Then::Answer) {
            const std::string body = R"({"error":{"message":"bad key"}})";
            // Content-Length tells the client where the answer ends, so it need not wait for the
            // connection to close. That matters here because the server keeps reading until the
            // client closes first. MSG_NOSIGNAL turns a send to a departed client into an error
            // instead of a SIGPIPE that would end the test process.
            const std::string answer = "HTTP/1.1 401 Unauthorized\r\nContent-Type: application/json\r\n"
                                       "Content-Length: " + std::to_string(body.size()) +
                                       "\r\nConnection: close\r\n\r\n" + body;
            ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
            while (::recv(fd, buffer, sizeof buffer, 0) > 0) {
            }
        }
        ::close(fd);
    }

    int m_listening {-1};
    int m_port {0};
    std::thread m_thread;
};

TEST(HttpClient, a_streamed_part_survives_a_server_that_answers_early_or_hangs_up)
{
    HttpOptions options = default_http_options();
    // Bounds the test: an upload that gets stuck becomes a failed request after a minute instead
    // of hanging the run.
    options.total_timeout = std::chrono::seconds(60);
    auto http = client(options);
    HttpRequest request;
    request.method = "POST";
    // 16 MiB is more than loopback socket buffers normally hold, so the client is still sending
    // when the server answers or hangs up. The same request then goes to both servers with only
    // its address changed, so the source must be readable again from the start.
    request.multipart = {{"file", {}, "speech.wav", "audio/wav", pattern_source(16 * 1024 * 1024)}};
    {
        // The answer is read and the rest of the body is not sent.
        EarlyServer server(EarlyServer::Then::Answer);
        request.url = server.url();
        auto response = http->send(request);
        ASSERT_TRUE(response.ok()) << error_message(response.error());
        // An early refusal counts as an answer: its status and body reach the caller, although the
        // upload was never finished.
        EXPECT_EQ(response->status, 401);
        EXPECT_EQ(response->text().value_or(""), R"({"error":{"message":"bad key"}})");
    }
    {
        // Without any answer there is no status to report, so the send itself has to fail.
        EarlyServer server(EarlyServer::Then::HangUp);
        request.url = server.url();
        auto response = http->send(request);
        ASSERT_FALSE(response.ok());
        EXPECT_EQ(response.error().kind(), AppError::Kind::Http);
    }
    // The client goes on as before: the same part, whole, to a server that takes it.
    FakeService fake;
    fake.on("POST", "/upload", FakeReply::json(200, "{}"));
    request.url = fake.origin() + "/upload";
    // The same client is used after an abandoned upload and a broken connection. Comparing every
    // byte shows that nothing left over from those transfers gets into this one.
    request.multipart = {{"file", {}, "speech.wav", "audio/wav", pattern_source(1024 * 1024)}};
    auto response = http->send(request);
    ASSERT_TRUE(response.ok()) << error_message(response.error());
    EXPECT_EQ(response->status, 200);
    EXPECT_TRUE(fake.requests().at(0).parts.at(0).content == pattern_bytes(1024 * 1024));
}

TEST(HttpClient, an_empty_post_carries_no_form_content_type)
{
    FakeService fake;
    fake.on("POST", "/logout", FakeReply::json(200, "{}"));
    auto response = client()->send(HttpRequest {"POST", fake.origin() + "/logout", {}, std::nullopt, {}});
    ASSERT_TRUE(response.ok());
    auto seen = fake.requests().at(0);
    // By default libcurl labels a POST as application/x-www-form-urlencoded, even when it has no
    // body.
    EXPECT_FALSE(seen.header("content-type"));
    EXPECT_EQ(seen.body, "");
}

TEST(HttpClient, refuses_header_values_with_line_breaks_before_sending_and_keeps_them_out_of_the_error)
{
    FakeService fake;
    // A line break in a value could end the header and begin another one. The third value has an
    // explicit length of 4 so that its zero byte is kept. A tab is allowed inside a header value,
    // so the last one must pass.
    for (std::string secret : std::vector<std::string> {"abc\r\nX-Evil: 1", "abc\ndef", std::string("abc\0", 4), "tab\tis fine"}) {
        HttpRequest request {"GET", fake.origin() + "/me", {{"Authorization", "Bearer " + secret}}, std::nullopt, {}};
        auto response = client()->send(request);
        // No reply is registered for this path. The result is ok because an answer arrived,
        // whatever its status.
        if (secret == "tab\tis fine") {
            EXPECT_TRUE(response.ok());
            continue;
        }
        ASSERT_FALSE(response.ok());
        EXPECT_EQ(response.error().kind(), AppError::Kind::Http);
        // The three refused values all begin with "abc", so finding it in the message would mean
        // that part of the key had leaked into an error the user may see or copy.
        EXPECT_EQ(error_message(response.error()).find("abc"), std::string::npos);
    }
    // Only the value with the tab reached the server. The others were refused before anything was
    // sent.
    EXPECT_EQ(fake.request_count(), 1u);
}

TEST(HttpClient, refuses_addresses_other_than_http_and_https)
{
    // libcurl can read file: addresses itself, so without this refusal a configured address could
    // return the contents of a local file.
    auto response = client()->send(HttpRequest {"GET", "file:///etc/passwd", {}, std::nullopt, {}});
    ASSERT_FALSE(response.ok());
    EXPECT_EQ(response.error().kind(), AppError::Kind::Http);
}

TEST(HttpClient, decodes_bodies_by_their_declared_charset_and_replaces_bad_bytes)
{
    struct Case {
        std::optional<std::string> charset;
        std::string body;
        std::string text;
    };
    const Case cases[] = {
        {"gbk", "\xC4\xE3\xBA\xC3", "你好"},                          // GBK
        {"ISO-8859-1", "caf\xE9", "café"},                            // Latin-1
        {std::nullopt, "ok \xFF!", "ok \xEF\xBF\xBD!"},               // UTF-8 by default, U+FFFD
        {"no-such-charset", "h\xC3\xA9", "hé"},                       // unknown reads as UTF-8
        {"\"utf-8\"", "\xE4\xB8\xAD", "中"},                          // quoted parameter
    };
    FakeService fake;
    for (const auto& c : cases) {
        // The path is registered anew for each case. The charset goes out as written, quotes
        // included, so the client has to strip them before looking up the name.
        fake.on("GET", "/text", FakeReply {200, "text/plain", c.charset, c.body});
        auto response = client()->send(HttpRequest {"GET", fake.origin() + "/text", {}, std::nullopt, {}});
        ASSERT_TRUE(response.ok());
        auto text = response->text();
        ASSERT_TRUE(text.ok());
        EXPECT_EQ(*text, c.text) << c.charset.value_or("(none)");
    }
}

TEST(HttpClient, a_connection_dropped_before_the_answer_fails_the_request)
{
    FakeService fake;
    fake.on("GET", "/drop", FakeReply {200, "application/json", std::nullopt, "{}", {}, Drop::BeforeAnswer});
    auto response = client()->send(HttpRequest {"GET", fake.origin() + "/drop", {}, std::nullopt, {}});
    // Nothing of the answer has arrived, not even a status, so send reports the failure. Compare
    // the next test, where the head does arrive.
    ASSERT_FALSE(response.ok());
    EXPECT_EQ(response.error().kind(), AppError::Kind::Http);
}

TEST(HttpClient, a_body_broken_off_is_a_failure_to_read_it)
{
    FakeService fake;
    fake.on("GET", "/half", FakeReply {200, "application/json", std::nullopt, R"({"text": "hello there"})", {}, Drop::DuringBody});
    auto response = client()->send(HttpRequest {"GET", fake.origin() + "/half", {}, std::nullopt, {}});
    // The status line and headers came through, so send succeeds and the status can be used. The
    // broken body is remembered and reported only when text() asks for it, so callers must check
    // both results.
    ASSERT_TRUE(response.ok());
    EXPECT_EQ(response->status, 200);
    auto text = response->text();
    ASSERT_FALSE(text.ok());
    EXPECT_EQ(text.error().kind(), AppError::Kind::Http);
}

TEST(HttpClient, stops_receiving_a_body_past_its_limit_whatever_the_status)
{
    set_ui_language(Language::English);
    FakeService fake;
    HttpOptions options = default_http_options();
    // A limit of 1 KiB keeps the cases small. Exactly 1024 bytes are accepted, and the 1025th
    // makes the answer too large.
    options.max_body_bytes = 1024;
    std::string at_limit(1024, 'a');
    struct Case {
        const char* path;
        // One answer is a single byte too long, one is an error status with a long body, and one
        // never ends. The last can finish only if the client stops receiving by itself instead of
        // measuring the body afterwards.
        FakeReply reply;
    } over[] = {
        {"/over", FakeReply::text(200, at_limit + "b")},
        {"/error", FakeReply::text(500, std::string(4096, 'e'))},
        {"/endless", FakeReply {200, "application/json", std::nullopt, "[[[[", {}, Drop::Never}},
    };
    fake.on("GET", "/at", FakeReply::text(200, at_limit));
    auto at = client(options)->send(HttpRequest {"GET", fake.origin() + "/at", {}, std::nullopt, {}});
    ASSERT_TRUE(at.ok());
    EXPECT_EQ(at->text().value_or("<failed>"), at_limit);
    for (auto& c : over) {
        fake.on("GET", c.path, c.reply);
        auto response = client(options)->send(HttpRequest {"GET", fake.origin() + c.path, {}, std::nullopt, {}});
        ASSERT_TRUE(response.ok()) << c.path;
        // Going over the limit spoils only the text. The status is still reported, so a caller can
        // tell a 500 from a 200.
        EXPECT_EQ(response->status, c.reply.status) << c.path;
        // What was kept stays within the limit, so memory use is bounded even for an endless
        // answer.
        EXPECT_LE(response->body.size(), 1024u) << c.path;
        auto text = response->text();
        ASSERT_FALSE(text.ok()) << c.path;
        EXPECT_EQ(error_message(text.error()), "network error: the answer is larger than 1 KiB and was not read") << c.path;
    }
}

TEST(HttpClient, an_answer_without_end_stops_at_eight_mebibytes)
{
    set_ui_language(Language::English);
    FakeService fake;
    // The default options apply here. At 64 KiB a piece, 128 pieces make exactly 8 MiB, and
    // anything after that goes over the limit.
    fake.on("GET", "/endless", FakeReply {200, "application/json", std::nullopt, std::string(64 * 1024, ' '), {}, Drop::Never});
    auto response = client()->send(HttpRequest {"GET", fake.origin() + "/endless", {}, std::nullopt, {}});
    ASSERT_TRUE(response.ok());
    EXPECT_LE(response->body.size(), 8u * 1024 * 1024);
    // text() is asked twice and must fail the same way each time.
    ASSERT_FALSE(response->text().ok());
    EXPECT_EQ(error_message(response->text().error()), "network error: the answer is larger than 8 MiB and was not read");
}

// The test world (tests/env/isolate.sh) keeps requests on this machine: the compiled-in address of
// the maker's service goes to a closed port on 127.0.0.1 and fails at once.
TEST(HttpClient, in_tests_a_request_for_another_host_never_leaves_the_machine)
{
    set_ui_language(Language::English);
    auto response = client()->send(HttpRequest {"GET", std::string(build::service_base_url) + "/plans", {}, std::nullopt, {}});
    ASSERT_FALSE(response.ok());
    // The user reads the cause; the library's words, kept for the log, name the port.
    EXPECT_EQ(error_message(response.error()), "network error: Could not connect to " +
                                                   url_authority(build::service_base_url) +
                                                   ". Check that the service is running and that the address is right.");
    // Port 9 appears only in the wrapped library text, which shows that the request was really
    // redirected to this machine.
    EXPECT_NE(response.error().wrapped()->text.find("127.0.0.1 port 9"), std::string::npos) << response.error().wrapped()->text;
}

TEST(HttpClient, the_total_time_limit_ends_a_slow_answer)
{
    set_ui_language(Language::English);
    FakeService fake;
    fake.on("GET", "/slow", FakeReply {200, "application/json", std::nullopt, "{}", std::chrono::seconds(20)});
    HttpOptions options = default_http_options();
    // The answer is held back for 20 seconds, so only the limit of 300 ms can produce the timeout
    // message.
    options.total_timeout = std::chrono::milliseconds(300);
    auto response = client(options)->send(HttpRequest {"GET", fake.origin() + "/slow", {}, std::nullopt, {}});
    ASSERT_FALSE(response.ok());
    EXPECT_EQ(error_message(response.error()),
              "network error: " + url_authority(fake.origin()) + " did not answer in time. Check your network and try again.");
}

TEST(HttpClient, another_thread_can_withdraw_a_request_under_way)
{
    set_ui_language(Language::English);
    FakeService fake;
    fake.on("GET", "/slow", FakeReply {200, "application/json", std::nullopt, "{}", std::chrono::seconds(60)});
    auto http = client();
    // The request runs on another thread and refers to the client, the flag and the fake. They are
    // declared before the future, whose destructor waits for the task, so they outlive it even
    // when an assertion returns early.
    CancelFlag cancel;
    auto pending = std::async(std::launch::async, [&] {
        return http->send(HttpRequest {"GET", fake.origin() + "/slow", {}, std::nullopt, {}}, &cancel);
    });
    // Waits until the request has reached the server. Otherwise the flag might be set before the
    // sending began, and the test would not cover a request under way.
    ASSERT_TRUE(fake.wait_for_requests(1));
    cancel.cancel();
    // The answer is due after 60 seconds, so being ready within 30 means that the cancellation
    // ended the request.
    ASSERT_EQ(pending.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    auto response = pending.get();
    ASSERT_FALSE(response.ok());
    EXPECT_EQ(error_message(response.error()), "network error: The request was cancelled.");
}

TEST(HttpClient, requests_on_several_threads_do_not_wait_for_each_other)
{
    FakeService fake;
    fake.on("GET", "/slow", FakeReply {200, "application/json", std::nullopt, "{}", std::chrono::seconds(60)});
    fake.on("GET", "/fast", FakeReply::json(200, "{}"));
    auto http = client();
    CancelFlag cancel;
    auto slow = std::async(std::launch::async, [&] {
        return http->send(HttpRequest {"GET", fake.origin() + "/slow", {}, std::nullopt, {}}, &cancel);
    });
    ASSERT_TRUE(fake.wait_for_requests(1));
    // Sent through the same client while the slow request is held at the server. If requests took
    // turns, this one would wait about a minute.
    auto fast = http->send(HttpRequest {"GET", fake.origin() + "/fast", {}, std::nullopt, {}});
    EXPECT_TRUE(fast.ok());
    // A wait of zero only looks at the state: the slow request is still running, so the fast one
    // really overtook it.
    EXPECT_EQ(slow.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    // The slow request's own flag is never set here, so its failure comes from cancel_all, which
    // also lets the test end without waiting for the answer.
    http->cancel_all();
    EXPECT_FALSE(slow.get().ok());
}

TEST(HttpClient, shows_statuses_with_their_reason_phrase)
{
    EXPECT_EQ(status_text(401), "401 Unauthorized");
    EXPECT_EQ(status_text(402), "402 Payment Required");
    EXPECT_EQ(status_text(503), "503 Service Unavailable");
    // A code without a registered phrase, and even 0, still gives readable text with its number.
    EXPECT_EQ(status_text(299), "299 <unknown status code>");
    EXPECT_EQ(status_text(0), "0 <unknown status code>");
}

TEST(HttpClient, percent_encodes_a_path_segment_so_it_stays_one_segment)
{
    EXPECT_EQ(percent_encode_segment("ord_12-AB~x"), "ord_12-AB~x");
    // Dots are encoded although a URL may carry them as they are: a plain ".." would be resolved
    // as a step up to the parent path. The slash becomes %2F, so it cannot start a new segment.
    EXPECT_EQ(percent_encode_segment("../me"), "%2E%2E%2Fme");
    // Left as they are, "?" would start the query and "#" the fragment, and the rest of the
    // identifier would drop out of the path.
    EXPECT_EQ(percent_encode_segment("a?b#c d"), "a%3Fb%23c%20d");
    // Encoding works on UTF-8 bytes, so this one character becomes three escapes.
    EXPECT_EQ(percent_encode_segment("订"), "%E8%AE%A2");
}

}  // namespace
}  // namespace qv
