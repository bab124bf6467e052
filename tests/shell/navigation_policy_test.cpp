// Which addresses a view may navigate to, by the page's frame-src (the payment page), and what the log
// says of a refused one.
#include <gtest/gtest.h>

#include <string>

#include "config.h"
#include "shell/navigation_policy.h"

namespace {

using qv::shell::address_for_log;
using qv::shell::frame_sources_of;
using qv::shell::is_app_page_uri;
using qv::shell::is_app_uri;
using qv::shell::matches_frame_source;

TEST(NavigationPolicy, the_frame_sources_are_read_from_the_policy)
{
    EXPECT_EQ(frame_sources_of("default-src 'self'; frame-src https://*.pay.example  http://127.0.0.1:8080 ;img-src data:"),
              "https://*.pay.example  http://127.0.0.1:8080");
    EXPECT_EQ(frame_sources_of("default-src 'self'; FRAME-SRC https:"), "https:");
    EXPECT_EQ(frame_sources_of("default-src 'self'; child-src https:"), "");
    EXPECT_EQ(frame_sources_of("frame-src"), "");
    // The app's own policy names the payment hosts.
    EXPECT_FALSE(frame_sources_of(qv::content_security_policy()).empty());
}

TEST(NavigationPolicy, only_what_a_frame_source_names_may_load)
{
    const std::string sources = "https://*.pay.example http://127.0.0.1:8080 https://exact.example/qr/ wss: 'self' 'none'";
    struct Case {
        const char* uri;
        bool allowed;
    };
    const Case cases[] = {
        {"https://qr.pay.example/x?y=1", true},
        {"https://a.b.pay.example/", true},
        {"https://QR.PAY.EXAMPLE/", true},
        {"https://pay.example/", false},  // the wildcard wants a subdomain
        {"https://qr.pay.example.evil.test/", false},
        {"https://evilpay.example/", false},
        {"http://qr.pay.example/", false},  // another scheme
        {"https://qr.pay.example:8443/", false},  // another port than https's own
        {"http://127.0.0.1:8080/frame.html", true},
        {"http://127.0.0.1:8081/frame.html", false},
        {"http://127.0.0.1/", false},
        {"https://exact.example/qr/code", true},
        {"https://exact.example/other", false},
        {"wss://anything.test/", true},
        {"about:blank", false},
        {"about:srcdoc", false},
        {"data:text/html,<p>hi</p>", false},
        {"javascript:alert(1)", false},
        {"blob:quorvane://localhost/5a1c", false},
        {"file:///etc/hostname", false},
        {"quorvane://localhost/index.html", false},  // the app's pages pass apart, not as frame sources
        {"", false},
        {"not an address", false},
    };
    for (const auto& c : cases) EXPECT_EQ(matches_frame_source(sources, c.uri), c.allowed) << c.uri;
    EXPECT_FALSE(matches_frame_source("", "https://qr.pay.example/"));
}

TEST(NavigationPolicy, the_log_names_a_refused_address_without_what_it_carries)
{
    EXPECT_EQ(address_for_log("https://user:secret@evil.test:8443/path/sk-123?key=sk-456#frag"), "https://evil.test");
    EXPECT_EQ(address_for_log("about:blank"), "about:blank");
    EXPECT_EQ(address_for_log("data:text/html,sk-secret"), "data:…");
    EXPECT_EQ(address_for_log("javascript:fetch('x?sk-1')"), "javascript:…");
    EXPECT_EQ(address_for_log(nullptr), "(no address)");
}

TEST(NavigationPolicy, only_the_apps_own_documents_are_its_pages)
{
    struct Case {
        const char* uri;
        bool on_origin;
        bool page;
    };
    const Case cases[] = {
        {"quorvane://localhost/", true, true},
        {"quorvane://localhost/index.html#/history", true, true},
        {"quorvane://localhost/ipc/get_settings", true, false},  // the IPC endpoint is no document
        {"quorvane://localhost.evil.test/", false, false},
        {"quorvane://localhost", false, false},
        {"https://quorvane.example/", false, false},
        {"about:blank", false, false},
        {nullptr, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uri ? c.uri : "(null)");
        EXPECT_EQ(is_app_uri(c.uri), c.on_origin);
        EXPECT_EQ(is_app_page_uri(c.uri), c.page);
    }
}

}  // namespace
