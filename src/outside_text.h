// Text that came from outside the process (a provider's answer or error message, an address the user
// typed): cleaned of control codes before it is pasted or stored, and masked of secrets before it is
// stored, logged or shown. Used by the transcription request, the HTTP client and the logger's callers.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

// What a secret is replaced with wherever it is quoted.
inline constexpr std::string_view secret_mask = "••••";

// Removes every control character but newline and tab: CR LF and a lone CR become LF, escape
// sequences (CSI, OSC and two-character ones) go whole, NUL and DEL go, and so do the C1 controls.
// Bytes that are not UTF-8 become U+FFFD. Nothing after a NUL is lost.
std::string clean_control_codes(std::string_view text);

// What marks the place where an excerpt was cut.
inline constexpr std::string_view cut_mark = "…";

// At most the first `characters` Unicode characters of UTF-8 text, ending where a user-perceived
// character (a grapheme: a letter with its accents, a flag, an emoji sequence) ends, followed by
// cut_mark when anything was left out; a shorter text is returned whole. Reads only the first
// characters it keeps, however long the text is. Clean and mask the text first: a cut through a
// secret would leave its start unrecognised.
std::string bounded_excerpt(std::string_view text, std::size_t characters);

// Replaces every occurrence of each secret (keys of at least four bytes) with secret_mask, and the
// password of every "scheme://user:password@" address in the text.
std::string mask_secrets(std::string_view text, const std::vector<std::string>& secrets = {});

// The password of an address ("http://user:secret@host/v1" gives "secret"); empty when it has none.
std::string url_password(std::string_view url);
// "host" or "host:port" of an address, without user or password; the text itself when it is no URL.
std::string url_authority(std::string_view url);

}  // namespace qv
