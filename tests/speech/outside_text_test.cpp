// Text from outside the process: control codes taken out before it is pasted or stored, and secrets
// masked before it is stored, logged or shown.
#include <gtest/gtest.h>

#include "outside_text.h"

namespace qv {
namespace {

TEST(OutsideText, control_codes_go_and_the_text_around_them_stays)
{
    using namespace std::string_literals;
    struct Case {
        const char* name;
        std::string text;
        std::string cleaned;
    };
    const Case cases[] = {
        {"CR LF and a lone CR become LF", "one\r\ntwo\rthree\nfour", "one\ntwo\nthree\nfour"},
        {"tab stays", "a\tb", "a\tb"},
        {"colour sequences go whole", "\x1b[31mred\x1b[0m and \x1b[1;4mbold\x1b[m", "red and bold"},
        {"a title sequence goes to its end", "\x1b]0;owned\x07" "after", "after"},
        {"a two-character escape goes", "a\x1b" "cb", "ab"},
        {"BEL, backspace and DEL go", "ring\x07 back\x08 del\x7f!", "ring back del!"},
        {"text after a NUL is kept", "before\0after"s, "beforeafter"},
        {"C1 controls go, other text stays", "a\xc2\x9b" "b 中文 \xe2\x80\x94", "ab 中文 \xe2\x80\x94"},
        {"broken UTF-8 is replaced", "a\xff" "b", "a\xef\xbf\xbd" "b"},
        {"an escape at the very end", "end\x1b", "end"},
    };
    for (const auto& c : cases) EXPECT_EQ(clean_control_codes(c.text), c.cleaned) << c.name;
}

TEST(OutsideText, keys_and_address_passwords_are_masked_wherever_they_are_quoted)
{
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> secrets;
        std::string masked;
    };
    const Case cases[] = {
        {"a quoted key, twice", "Incorrect API key provided: sk-live-123456. (sk-live-123456)", {"sk-live-123456"},
         "Incorrect API key provided: ••••. (••••)"},
        {"a password in an address", "GET http://user:hunter2@host:8080/v1 failed", {},
         "GET http://user:••••@host:8080/v1 failed"},
        {"a user without a password stays", "see https://user@host/v1", {}, "see https://user@host/v1"},
        {"an empty or tiny secret masks nothing", "key abc", {"", "abc"}, "key abc"},
        {"a key found in a password's place", "ws://k:sk-9999@h", {"sk-9999"}, "ws://k:••••@h"},
        {"addresses one after another", "://a:b@ ://a:b@ ://c:d@", {}, "://a:••••@ ://a:••••@ ://c:••••@"},
        {"an address right after another's host", "http://u:p@h://v:q@g/x", {}, "http://u:••••@h://v:••••@g/x"},
        {"a password holding an @", "https://u:p@ss@host/", {}, "https://u:••••@host/"},
        {"an empty password stays", "http://u:@host/", {}, "http://u:@host/"},
        {"a masked address masked again", "http://u:••••@host/", {}, "http://u:••••@host/"},
        {"a key repeated without a gap, and its tail", "sk-1sk-1sk-1sk-", {"sk-1"}, "••••••••••••sk-"},
        {"two keys, one inside the other's place", "k=abcdefgh", {"abcdefgh", "cdef"}, "k=••••"},
    };
    for (const auto& c : cases) EXPECT_EQ(mask_secrets(c.text, c.secrets), c.masked) << c.name;
    EXPECT_EQ(url_password("http://user:secret@host/v1"), "secret");
    EXPECT_EQ(url_password("http://host/v1?a=b@c:d"), "");
    EXPECT_EQ(url_authority("http://user:secret@127.0.0.1:18477/v1/audio"), "127.0.0.1:18477");
}

}  // namespace
}  // namespace qv
