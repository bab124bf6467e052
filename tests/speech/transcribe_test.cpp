// The transcription request against a fake provider and a fake of the maker's service: the form sent,
// every kind of answer, and the bilingual texts of the errors.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <thread>

#include "ai/transcribe.h"
#include "language.h"
#include "support/fake_service.h"
#include "support/temp_dir.h"
#include "support/tls_files.h"

namespace qv::ai {
namespace {

using test::FakeService;
using test::FakeReply;

class Transcribe : public ::testing::Test {
protected:
    void SetUp() override
    {
        set_ui_language(Language::English);
        auto made = HttpClient::create();
        ASSERT_TRUE(made.ok());
        http = *made;
    }
    void TearDown() override { set_ui_language(Language::English); }

    SpeechEndpoint endpoint(std::string preset, std::string base_url = {}, std::string key = "sk-test")
    {
        return SpeechEndpoint {std::move(preset), base_url.empty() ? fake.base_url() : base_url, std::move(key), "whisper-1"};
    }
    Result<Transcription> run(const SpeechEndpoint& target, Polish polish = Polish::On, Layout layout = Layout::Off)
    {
        return transcribe(SpeechUpload {target.preset == builtin_preset_id, audio}, target, polish, layout, *http);
    }
    Result<Transcription> answer_with(FakeReply reply, std::string preset = "whisper-cpp")
    {
        fake.on("POST", "/v1/audio/transcriptions", std::move(reply));
        return run(endpoint(std::move(preset)));
    }

    FakeService fake;
    std::shared_ptr<HttpClient> http;
    std::string audio = std::string("RIFF\0\0\0\0WAVE", 12);
};

TEST_F(Transcribe, sends_the_form_of_a_user_provider_without_polish_or_layout)
{
    fake.on("POST", "/v1/audio/transcriptions", FakeReply::json(200, R"({"text": "hi"})"));
    ASSERT_TRUE(run(endpoint("whisper-cpp", fake.base_url() + "//")).ok());
    auto seen = fake.requests().at(0);
    EXPECT_EQ(seen.path, "/v1/audio/transcriptions");
    EXPECT_EQ(seen.header("authorization"), "Bearer sk-test");
    ASSERT_EQ(seen.parts.size(), 3u);
    EXPECT_EQ(seen.parts[0].name, "file");
    EXPECT_EQ(seen.parts[0].file_name, "speech.wav");
    EXPECT_EQ(seen.parts[0].content_type, "audio/wav");
    EXPECT_EQ(seen.parts[0].content, audio);
    EXPECT_EQ(seen.parts[1].name, "model");
    EXPECT_EQ(seen.parts[1].content, "whisper-1");
    EXPECT_EQ(seen.parts[2].name, "response_format");
    EXPECT_EQ(seen.parts[2].content, "json");
}

TEST_F(Transcribe, sends_ogg_polish_and_layout_to_the_built_in_service)
{
    fake.on("POST", "/v1/audio/transcriptions", FakeReply::json(200, R"({"text": "hi"})"));
    ASSERT_TRUE(run(endpoint("quorvane"), Polish::On, Layout::Off).ok());
    auto seen = fake.requests().at(0);
    ASSERT_EQ(seen.parts.size(), 5u);
    EXPECT_EQ(seen.parts[0].file_name, "speech.ogg");
    EXPECT_EQ(seen.parts[0].content_type, "audio/ogg");
    EXPECT_EQ(seen.parts[3].name, "polish");
    EXPECT_EQ(seen.parts[3].content, "true");
    EXPECT_EQ(seen.parts[4].name, "layout");
    EXPECT_EQ(seen.parts[4].content, "false");
}

TEST_F(Transcribe, without_a_key_no_authorization_is_sent)
{
    fake.on("POST", "/v1/audio/transcriptions", FakeReply::json(200, R"({"text": "hi"})"));
    ASSERT_TRUE(run(endpoint("whisper-cpp", {}, "")).ok());
    EXPECT_TRUE(transcription_request(SpeechUpload {false, audio}, endpoint("whisper-cpp", {}, ""), Polish::Off, Layout::Off).headers.empty());
    EXPECT_EQ(fake.requests().at(0).header("authorization"), std::nullopt);
}

TEST_F(Transcribe, a_key_with_a_line_break_is_refused_before_anything_is_sent)
{
    auto result = run(endpoint("whisper-cpp", {}, "sk-1\r\nX-Injected: yes"));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind(), AppError::Kind::Http);
    EXPECT_EQ(fake.request_count(), 0u);
}

TEST_F(Transcribe, base_urls_with_trailing_slashes_give_one_address)
{
    EXPECT_EQ(transcription_url("https://h/v1"), "https://h/v1/audio/transcriptions");
    EXPECT_EQ(transcription_url("https://h/v1/"), "https://h/v1/audio/transcriptions");
    EXPECT_EQ(transcription_url("https://h/v1///"), "https://h/v1/audio/transcriptions");
}

TEST_F(Transcribe, reads_the_texts_of_good_answers)
{
    struct Case {
        const char* body;
        const char* transcript;
        const char* text;
    };
    const Case cases[] = {
        {R"({"text": "  word \n"})", "word", "word"},
        {R"({"text": "Final.", "transcript": "final"})", "final", "Final."},
        {R"({"text": "   ", "transcript": "something"})", "something", ""},
        {R"({"text": "kept", "transcript": 5})", "kept", "kept"},
        {"{\"text\": \"\u3000全角\u3000\"}", "全角", "全角"},
    };
    for (const auto& c : cases) {
        auto result = answer_with(FakeReply::json(200, c.body));
        ASSERT_TRUE(result.ok()) << c.body << ": " << error_message(result.error());
        EXPECT_EQ(result->transcript, c.transcript) << c.body;
        EXPECT_EQ(result->text, c.text) << c.body;
    }
}

TEST_F(Transcribe, a_blank_transcript_is_no_speech_even_when_text_has_words)
{
    for (const char* body : {R"({"text": "hello", "transcript": "  "})", R"({"text": ""})"}) {
        auto result = answer_with(FakeReply::json(200, body));
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().kind(), AppError::Kind::NoSpeech) << body;
    }
}

struct ErrorCase {
    const char* name;
    std::string preset;
    int status;
    std::string body;
    std::optional<std::string> charset;
    std::string english;
    std::string chinese;
};

TEST_F(Transcribe, turns_every_failed_answer_into_its_text_in_both_languages)
{
    std::string long_body(400, 'x');
    std::string long_chinese;
    for (int i = 0; i < 250; ++i) long_chinese += "字";
    std::string chinese_199;  // the first 200 code points of the body: its space and 199 characters
    for (int i = 0; i < 199; ++i) chinese_199 += "字";
    std::string x300(300, 'x');
    const ErrorCase cases[] = {
        {"no text field", "whisper-cpp", 200, R"({"result": "hi"})", {},
         "The provider's response had no `text` field.", "服务返回的内容里没有 `text` 字段。"},
        {"text is a number", "whisper-cpp", 200, R"({"text": 12345})", {},
         "The `text` field of the provider's response is not text.", "服务返回的 `text` 字段不是文字。"},
        {"nested past any real answer", "whisper-cpp", 200, R"({"text": "hi", "x": )" + std::string(100, '[') +
         std::string(100, ']') + "}", {},
         "The provider's answer is nested too deeply to be read.", "服务返回的内容嵌套过深，无法读取。"},
        {"a proxy's error page", "whisper-cpp", 502,
         "<html>\r\n<head><title>502 Bad Gateway</title></head>\r\n<body><center><h1>502 Bad Gateway</h1></center></body></html>",
         {}, "The provider is having trouble (502 Bad Gateway). Try again in a moment.",
         "服务暂时出了问题（502 Bad Gateway），请稍后再试。"},
        {"a web page refusing the key", "whisper-cpp", 401, "<!DOCTYPE html><html><body>Unauthorized</body></html>", {},
         "The API key was rejected (401 Unauthorized).", "API 密钥被拒绝（401 Unauthorized）。"},
        {"array", "whisper-cpp", 200, R"(["text"])", {},
         "The provider's response had no `text` field.", "服务返回的内容里没有 `text` 字段。"},
        {"not json, cut at 200 code points", "whisper-cpp", 200, " " + long_chinese, {},
         "The provider returned something that is not JSON:  " + chinese_199, "服务返回的不是 JSON： " + chinese_199},
        {"empty 2xx", "whisper-cpp", 204, "", {},
         "The provider returned something that is not JSON: ", "服务返回的不是 JSON："},
        {"403 with error.message", "whisper-cpp", 403, R"({"error": {"message": " Invalid key "}})", {},
         "The API key was rejected (403 Forbidden):  Invalid key ", "API 密钥被拒绝（403 Forbidden）： Invalid key "},
        {"401 error.detail when message is not text", "whisper-cpp", 401,
         R"({"error": {"message": 7, "detail": "expired"}})", {},
         "The API key was rejected (401 Unauthorized): expired", "API 密钥被拒绝（401 Unauthorized）：expired"},
        {"404 top-level message", "whisper-cpp", 404, R"({"message": "no route"})", {},
         "The endpoint was not found (404 Not Found). Check the base URL: no route",
         "找不到这个接口（404 Not Found），请检查接口地址：no route"},
        {"429 detail", "whisper-cpp", 429, R"({"detail": "slow down"})", {},
         "Rate limited by the provider (429 Too Many Requests): slow down",
         "请求过于频繁，已被服务限流（429 Too Many Requests）：slow down"},
        {"400 err_msg", "whisper-cpp", 400, R"({"err_msg": "bad audio", "error": "not an object"})", {},
         "The provider rejected the request (400 Bad Request): bad audio",
         "服务拒绝了这次请求（400 Bad Request）：bad audio"},
        {"402 empty body", "whisper-cpp", 402, "  \n", {},
         "The provider rejected the request (402 Payment Required): no details returned",
         "服务拒绝了这次请求（402 Payment Required）：no details returned"},
        {"503 long text cut at 300", "whisper-cpp", 503, "  " + long_body + "  ", {},
         "The provider is having trouble (503 Service Unavailable): " + x300,
         "服务暂时出了问题（503 Service Unavailable）：" + x300},
        {"unknown status", "whisper-cpp", 599, "down", {},
         "The provider is having trouble (599 <unknown status code>): down",
         "服务暂时出了问题（599 <unknown status code>）：down"},
        {"unknown 4xx", "whisper-cpp", 499, "", {},
         "The provider rejected the request (499 <unknown status code>): no details returned",
         "服务拒绝了这次请求（499 <unknown status code>）：no details returned"},
        {"GBK body decoded", "whisper-cpp", 500, "\xB7\xFE\xCE\xF1\xC6\xF7\xB4\xED\xCE\xF3", "gbk",
         "The provider is having trouble (500 Internal Server Error): 服务器错误",
         "服务暂时出了问题（500 Internal Server Error）：服务器错误"},
        {"service quota", "quorvane", 402, R"({"error": {"code": "quota_exhausted", "message": "out"}})", {},
         "You have used all your words for this month. Upgrade your plan to keep going.",
         "本月额度已用完，升级套餐即可继续使用"},
        {"service sequence form", "quorvane", 401, R"([["unauthorized", "gone"]])", {},
         "Your Quorvane session has ended. Sign in again.", "登录已过期，请重新登录"},
        {"service body without message", "quorvane", 402, R"({"error": {"code": "quota_exhausted"}})", {},
         "Quorvane's service answered with an error (402). Try again in a moment.", "服务出错（402），请稍后再试"},
        {"service plain text", "quorvane", 502, "Bad gateway", {},
         "Quorvane's service answered with an error (502). Try again in a moment.", "服务出错（502），请稍后再试"},
    };
    for (const auto& c : cases) {
        for (auto language : {Language::English, Language::Chinese}) {
            set_ui_language(language);
            auto result = answer_with(FakeReply {c.status, "application/json", c.charset, c.body}, c.preset);
            ASSERT_FALSE(result.ok()) << c.name;
            // A provider's message keeps the language it was made in.
            set_ui_language(language == Language::English ? Language::Chinese : Language::English);
            if (result.error().kind() == AppError::Kind::Service) set_ui_language(language);
            EXPECT_EQ(error_message(result.error()), language == Language::English ? c.english : c.chinese) << c.name;
        }
    }
}

// `levels` arrays, one inside the other, around `inside`.
std::string nested(std::size_t levels, const std::string& inside = "")
{
    return std::string(levels, '[') + inside + std::string(levels, ']');
}

TEST_F(Transcribe, a_hostile_answer_fails_as_an_unreadable_one_and_nothing_breaks)
{
    const std::string deep = nested(100'000);
    std::string endless_list = "[";
    while (endless_list.size() < 64 * 1024) endless_list += R"({"text": "again"}, )";
    const std::string one_too_deep = R"({"text": "hi", "x": )" + nested(64) + "}";
    const std::string not_json = "The provider returned something that is not JSON: ";
    const std::string no_text = "The provider's response had no `text` field.";
    const std::string not_text = "The `text` field of the provider's response is not text.";
    const std::string too_deep = "The provider's answer is nested too deeply to be read.";
    const std::string too_large = "network error: the answer is larger than 8 MiB and was not read";
    const std::string huge_text = R"({"text": ")" + std::string(9 * 1024 * 1024, 'x') + R"("})";
    struct Case {
        const char* name;
        FakeReply reply;
        std::string preset;
        AppError::Kind kind;
        std::string english;
    };
    const Case cases[] = {
        {"100000 nested arrays", FakeReply::json(200, deep), "whisper-cpp", AppError::Kind::Provider, too_deep},
        {"one level too deep beside the text", FakeReply::json(200, one_too_deep), "whisper-cpp",
         AppError::Kind::Provider, too_deep},
        {"deep answer of the service", FakeReply::json(200, deep), "quorvane", AppError::Kind::Provider, too_deep},
        {"deep error body", FakeReply::json(400, deep), "whisper-cpp", AppError::Kind::Provider,
         "The provider rejected the request (400 Bad Request): " + deep.substr(0, 300)},
        {"deep error body of the service", FakeReply::json(402, R"({"error": )" + deep + "}"), "quorvane",
         AppError::Kind::Service, "Quorvane's service answered with an error (402). Try again in a moment."},
        {"huge body", FakeReply::json(200, huge_text), "whisper-cpp", AppError::Kind::Http, too_large},
        {"huge error body", FakeReply::text(500, huge_text), "whisper-cpp", AppError::Kind::Http, too_large},
        {"body without end", FakeReply {200, "application/json", std::nullopt, endless_list, {}, test::Drop::Never},
         "whisper-cpp", AppError::Kind::Http, too_large},
        {"truncated", FakeReply::json(200, R"({"text": "hel)"), "whisper-cpp", AppError::Kind::Provider,
         not_json + R"({"text": "hel)"},
        {"text is a list", FakeReply::json(200, R"({"text": ["a"]})"), "whisper-cpp", AppError::Kind::Provider, not_text},
        {"text is an object", FakeReply::json(200, R"({"text": {"a": 1}})"), "whisper-cpp", AppError::Kind::Provider,
         not_text},
        {"a bare string", FakeReply::json(200, R"("text")"), "whisper-cpp", AppError::Kind::Provider, no_text},
        {"null", FakeReply::json(200, "null"), "whisper-cpp", AppError::Kind::Provider, no_text},
    };
    for (const auto& c : cases) {
        auto result = answer_with(c.reply, c.preset);
        ASSERT_FALSE(result.ok()) << c.name;
        EXPECT_EQ(result.error().kind(), c.kind) << c.name;
        EXPECT_EQ(error_message(result.error()), c.english) << c.name;
    }
}

TEST_F(Transcribe, an_answer_nested_to_the_limit_is_read)
{
    auto result = answer_with(FakeReply::json(200, R"({"text": "kept", "x": )" + nested(63) + "}"));
    ASSERT_TRUE(result.ok()) << error_message(result.error());
    EXPECT_EQ(result->transcript, "kept");
}

TEST_F(Transcribe, the_refusal_of_a_huge_answer_is_told_in_chinese)
{
    set_ui_language(Language::Chinese);
    auto result = answer_with(FakeReply {200, "application/json", std::nullopt, nested(32 * 1024), {}, test::Drop::Never});
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(error_message(result.error()), "网络出错：回复超过 8 MiB，没有读取");
}

TEST_F(Transcribe, reads_the_service_error_body_strictly)
{
    struct Case {
        const char* body;
        const char* code;
    };
    const Case cases[] = {
        {R"({"error": {"code": "quota_exhausted", "message": "m", "extra": 1}, "other": 2})", "quota_exhausted"},
        {R"([{"code": "sign_in_required", "message": "m"}])", "sign_in_required"},
        {R"({"error": ["unauthorized", "m"]})", "unauthorized"},
        {R"({"error": {"code": "quota_exhausted", "message": "m", "code": "x"}})", ""},  // repeated key
        {R"({"error": {"code": "quota_exhausted", "message": "m"}} trailing)", ""},
        {R"({"error": {"code": 5, "message": "m"}})", ""},
        {R"({"error": {"code": "quota_exhausted", "message": null}})", ""},
        {R"([{"code": "a", "message": "m"}, 2])", ""},
        {R"({"error": ["unauthorized"]})", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        AppError error = decode_service_error(418, c.body);
        EXPECT_EQ(error.kind(), AppError::Kind::Service);
        EXPECT_EQ(error.code(), c.code) << c.body;
        EXPECT_EQ(error.status(), 418);
    }
}

TEST_F(Transcribe, the_key_and_the_address_password_never_appear_in_what_a_provider_says)
{
    const std::string key = "sk-live-4f9a8b7c6d5e";
    const std::string password = "hunter2-secret";
    const std::string base = "http://user:" + password + "@" + fake.base_url().substr(std::string("http://").size());
    struct Case {
        const char* name;
        FakeReply reply;
        std::string english;
    };
    const Case cases[] = {
        {"a refusal quoting the key", FakeReply::json(401, R"({"error": {"message": "Incorrect API key provided: )" + key + R"("}})"),
         "The API key was rejected (401 Unauthorized): Incorrect API key provided: ••••"},
        {"a message quoting the address", FakeReply::json(404, R"({"message": "no route for )" + base + R"(/audio"})"),
         "The endpoint was not found (404 Not Found). Check the base URL: no route for http://user:••••@" +
             fake.base_url().substr(7) + "/audio"},
        {"a text body quoting both", FakeReply::text(500, "key=" + key + " pass=" + password),
         "The provider is having trouble (500 Internal Server Error): key=•••• pass=••••"},
        {"an answer that is not JSON", FakeReply::text(200, "echo " + key),
         "The provider returned something that is not JSON: echo ••••"},
    };
    for (const auto& c : cases) {
        fake.on("POST", "/v1/audio/transcriptions", c.reply);
        auto result = run(endpoint("whisper-cpp", base, key));
        ASSERT_FALSE(result.ok()) << c.name;
        EXPECT_EQ(error_message(result.error()), c.english) << c.name;
    }
    fake.on("POST", "/v1/audio/transcriptions", FakeReply::json(200, R"({"text": "my key is )" + key + R"("})"));
    auto heard = run(endpoint("whisper-cpp", base, key));
    ASSERT_TRUE(heard.ok());
    EXPECT_EQ(heard->text, "my key is ••••");
}

TEST_F(Transcribe, control_codes_in_an_answer_are_removed_and_the_text_after_a_nul_is_kept)
{
    fake.on("POST", "/v1/audio/transcriptions",
            FakeReply::json(200, R"({"text": "one\r\ntwo \u001b[31mred\u001b[0m\u0007 three\u0000 four\tfive"})"));
    auto result = run(endpoint("whisper-cpp"));
    ASSERT_TRUE(result.ok()) << error_message(result.error());
    EXPECT_EQ(result->text, "one\ntwo red three four\tfive");
    EXPECT_EQ(result->transcript, result->text);
}

// Sets an environment variable for the scope and puts back what it was.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : m_name(name)
    {
        if (const char* old = std::getenv(name)) m_old = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv()
    {
        if (m_old)
            ::setenv(m_name, m_old->c_str(), 1);
        else
            ::unsetenv(m_name);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* m_name;
    std::optional<std::string> m_old;
};

TEST_F(Transcribe, a_provider_that_cannot_be_reached_is_told_by_cause_in_both_languages)
{
    // Nothing listens on a port that was just given up; a port that listens but never accepts keeps
    // every request waiting until the client's time limit.
    auto listening = [](bool keep_listening, int& port) {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        socklen_t length = sizeof address;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
        if (keep_listening) {
            EXPECT_EQ(::listen(fd, 8), 0);
        }
        return fd;
    };
    int refused_port = 0, silent_port = 0;
    ::close(listening(false, refused_port));
    int silent = listening(true, silent_port);

    // An https server whose certificate, made just now and signed by itself, no system store trusts.
    test::TempDir tls_dir;
    test::TlsFiles tls(tls_dir.path());
    httplib::SSLServer untrusted(tls.cert.c_str(), tls.key.c_str());
    untrusted.Post(".*", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(R"({"text": "should never be read"})", "application/json");
    });
    int untrusted_port = untrusted.bind_to_any_port("127.0.0.1");
    ASSERT_GT(untrusted_port, 0);
    std::thread serving([&untrusted] { untrusted.listen_after_bind(); });
    struct StopAtExit {
        httplib::SSLServer& server;
        std::thread& thread;
        int silent;
        ~StopAtExit()
        {
            server.stop();
            thread.join();
            ::close(silent);
        }
    } stop_at_exit {untrusted, serving, silent};

    // A name under ".invalid" never resolves (RFC 6761). The tests' environment sends every other host
    // to a dead proxy; this one goes to the resolver, which is told to give up soon should no name
    // server answer at all.
    const std::string unknown_host = "quorvane-provider.invalid";
    ScopedEnv no_proxy("no_proxy", "127.0.0.1,localhost,::1,.invalid");
    ScopedEnv no_proxy_upper("NO_PROXY", "127.0.0.1,localhost,::1,.invalid");
    ScopedEnv resolver("RES_OPTIONS", "timeout:2 attempts:2");

    HttpOptions options = default_http_options();
    options.total_timeout = std::chrono::milliseconds(500);
    auto impatient = HttpClient::create(options);
    ASSERT_TRUE(impatient.ok());

    struct Case {
        std::string address;  // scheme, then host and port; the base URL adds a password and "/v1"
        bool impatient;
        std::string english;
        std::string chinese;
    };
    auto loopback = [](int port) { return "127.0.0.1:" + std::to_string(port); };
    const std::string refused_at = loopback(refused_port);
    const std::string silent_at = loopback(silent_port);
    const std::string untrusted_at = loopback(untrusted_port);
    const Case cases[] = {
        {"http://" + refused_at, false,
         "network error: Could not connect to " + refused_at + ". Check that the service is running and that the address is right.",
         "网络出错：无法连接到 " + refused_at + "，请确认服务正在运行、地址填写无误。"},
        {"http://" + silent_at, true,
         "network error: " + silent_at + " did not answer in time. Check your network and try again.",
         "网络出错：" + silent_at + " 没有及时回应，请检查网络后重试。"},
        {"https://" + untrusted_at, false,
         "network error: The secure connection to " + untrusted_at + " was refused: its certificate could not be verified.",
         "网络出错：" + untrusted_at + " 的证书未通过验证，已拒绝这个安全连接。"},
        {"http://" + unknown_host, false,
         "network error: The address " + unknown_host + " could not be found. Check the base URL and your network.",
         "网络出错：找不到地址 " + unknown_host + "，请检查接口地址和网络。"},
    };
    for (const auto& c : cases) {
        auto scheme_end = c.address.find("://") + 3;
        auto base_url = c.address.substr(0, scheme_end) + "user:pw-secret@" + c.address.substr(scheme_end) + "/v1";
        auto target = endpoint("whisper-cpp", base_url);
        auto result = transcribe(SpeechUpload {false, audio}, target, Polish::Off, Layout::Off, c.impatient ? **impatient : *http);
        ASSERT_FALSE(result.ok()) << c.address;
        EXPECT_EQ(result.error().kind(), AppError::Kind::Http);
        EXPECT_EQ(error_message(result.error()), c.english);
        set_ui_language(Language::Chinese);
        EXPECT_EQ(error_message(result.error()), c.chinese);
        set_ui_language(Language::English);
        // The library's own words stay with the error for the log, without the password.
        EXPECT_EQ(result.error().wrapped()->text.find("pw-secret"), std::string::npos);
    }
}

TEST_F(Transcribe, a_provider_that_cannot_be_reached_is_a_network_error)
{
    auto result = run(endpoint("whisper-cpp", "http://127.0.0.1:1/v1"));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind(), AppError::Kind::Http);
}

}  // namespace
}  // namespace qv::ai
