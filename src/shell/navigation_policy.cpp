/*
 * Sorts addresses into the app's own and others, and matches the others against the frame-src list
 * of a content security policy. frame_sources_of cuts that list out of the policy text and
 * matches_frame_source tries an address against its sources one by one, each through
 * source_matches. An address that does not parse, or a list with no matching source, means no. The
 * functions share no state, but the list is a view into the policy, whose text must outlive it.
 */
#include "shell/navigation_policy.h"

#include <glib.h>

#include <memory>
#include <string>

namespace qv::shell {

namespace {

std::string_view trim(std::string_view text)
{
    constexpr std::string_view blanks = " \t\r\n\f";
    auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    auto last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

// ASCII letters only, whatever the locale; other bytes must be equal as they are.
char lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equal_ignoring_case(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

// -1 stands for a scheme without a known port. Two such addresses that both name no port still
// compare equal in source_matches.
int default_port(std::string_view scheme)
{
    if (equal_ignoring_case(scheme, "https") || equal_ignoring_case(scheme, "wss")) return 443;
    if (equal_ignoring_case(scheme, "http") || equal_ignoring_case(scheme, "ws")) return 80;
    return -1;
}

struct UriDeleter {
    void operator()(GUri* uri) const { g_uri_unref(uri); }
};
using UriPtr = std::unique_ptr<GUri, UriDeleter>;

// The address, parsed; null when it is no absolute address with a host.
UriPtr parse(std::string_view text)
{
    // g_uri_parse needs a terminating nul, which a view into a longer list does not have.
    std::string owned(text);
    return UriPtr(g_uri_parse(owned.c_str(), G_URI_FLAGS_NONE, nullptr));
}

bool host_matches(std::string_view pattern, std::string_view host)
{
    if (pattern.starts_with("*.")) {
        auto suffix = pattern.substr(1);  // ".example.com"
        // The suffix keeps its dot and the host must be longer: a.example.com (13 > 12) matches,
        // while example.com (11) and badexample.com (ends in "dexample.com") do not.
        return host.size() > suffix.size() && equal_ignoring_case(host.substr(host.size() - suffix.size()), suffix);
    }
    return equal_ignoring_case(pattern, host);
}

bool source_matches(std::string_view source, GUri* target)
{
    // Quoted keywords such as 'self' and 'none' match no address.
    if (source.empty() || source.front() == '\'') return false;
    std::string_view target_scheme = g_uri_get_scheme(target);
    auto colon = source.find(':');
    // A scheme alone: "https:".
    if (colon != std::string_view::npos && colon + 1 == source.size())
        return equal_ignoring_case(source.substr(0, colon), target_scheme);
    // A host source; without a scheme it means the page's own, which is never another site's.
    auto separator = source.find("://");
    // A lone * has no separator either, so it matches nothing here.
    if (separator == std::string_view::npos) return false;
    std::string_view scheme = source.substr(0, separator);
    if (!equal_ignoring_case(scheme, target_scheme)) return false;
    std::string_view rest = source.substr(separator + 3);
    std::string_view path;
    // The path is cut off before the port is looked for, so that a colon in the path is not taken
    // for the port's.
    if (auto slash = rest.find('/'); slash != std::string_view::npos) {
        path = rest.substr(slash);
        rest = rest.substr(0, slash);
    }
    std::string_view host = rest;
    int port = default_port(scheme);
    if (auto port_colon = rest.rfind(':'); port_colon != std::string_view::npos) {
        host = rest.substr(0, port_colon);
        auto digits = rest.substr(port_colon + 1);
        if (digits == "*") {
            // -2 accepts whatever port the target has; it must differ from the -1 of default_port.
            port = -2;
        } else {
            port = 0;
            // Five digits at most keep the sum below 100000, well within an int. "8443" builds up
            // as 8, 84, 844, 8443.
            if (digits.empty() || digits.size() > 5) return false;
            for (char c : digits) {
                if (c < '0' || c > '9') return false;
                port = port * 10 + (c - '0');
            }
        }
    }
    // An address such as data:text/plain,x parses but has no host, so the host is checked apart
    // from the parse.
    const char* target_host = g_uri_get_host(target);
    if (!target_host || !host_matches(host, target_host)) return false;
    int target_port = g_uri_get_port(target);
    if (target_port < 0) target_port = default_port(target_scheme);
    if (port != -2 && port != target_port) return false;
    if (path.empty()) return true;
    std::string_view target_path = g_uri_get_path(target);
    // A source path ending in a slash covers what lies below it: /pay/ matches /pay/card, while
    // /pay matches /pay alone. Case counts here, unlike in scheme and host.
    return path.ends_with('/') ? target_path.starts_with(path) : target_path == path;
}

}  // namespace

bool is_app_uri(const char* uri)
{
    if (!uri) return false;
    std::string_view text(uri);
    return text.starts_with("quorvane://localhost/");
}

bool is_app_page_uri(const char* uri)
{
    return is_app_uri(uri) && !std::string_view(uri).starts_with("quorvane://localhost/ipc/");
}

std::string_view frame_sources_of(std::string_view policy)
{
    while (!policy.empty()) {
        auto end = policy.find(';');
        auto directive = trim(policy.substr(0, end));
        policy = end == std::string_view::npos ? std::string_view {} : policy.substr(end + 1);
        auto name_end = directive.find_first_of(" \t");
        auto name = directive.substr(0, name_end);
        // The first frame-src decides and later ones are not read. Without one the result is
        // empty, which admits no frame; default-src is not consulted.
        if (!equal_ignoring_case(name, "frame-src")) continue;
        return name_end == std::string_view::npos ? std::string_view {} : trim(directive.substr(name_end));
    }
    return {};
}

std::string address_for_log(const char* uri)
{
    if (!uri) return "(no address)";
    std::string_view text(uri);
    if (auto parsed = parse(text); parsed && g_uri_get_host(parsed.get()))
        return std::string(g_uri_get_scheme(parsed.get())) + "://" + g_uri_get_host(parsed.get());
    if (text == "about:blank") return "about:blank";
    auto colon = text.find(':');
    // A colon this far in is not taken for the end of a scheme, so the text before it is not
    // logged. data:text/plain,x gives "data:…".
    if (colon == std::string_view::npos || colon > 16) return "(an address)";
    return std::string(text.substr(0, colon + 1)) + "…";
}

bool matches_frame_source(std::string_view sources, std::string_view uri)
{
    auto target = parse(uri);
    if (!target) return false;
    while (!sources.empty()) {
        auto start = sources.find_first_not_of(" \t");
        if (start == std::string_view::npos) break;
        sources = sources.substr(start);
        auto end = sources.find_first_of(" \t");
        if (source_matches(sources.substr(0, end), target.get())) return true;
        sources = end == std::string_view::npos ? std::string_view {} : sources.substr(end);
    }
    return false;
}

}  // namespace qv::shell
