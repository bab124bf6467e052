// Which addresses a window's view may navigate to, decided before WebKit asks the network for
// anything. Used by the shell's decide-policy handler for every view; tested on its own.
//
// WebKitGTK's navigation decision does not say which frame navigates, so the rule holds for all of
// them: the app's own pages, and the sources the page's security policy lets a frame show (its
// frame-src: the payment page). Everything else (another site, about:blank, data:, javascript:,
// file:) is refused before a request is made. The top frame's navigation to a frame source is refused
// when its answer comes (the response decision does know the frame); that request goes only to a
// payment host the app itself trusts.
#pragma once

#include <string>
#include <string_view>

namespace qv::shell {

// Whether `uri` is on the app's own origin (quorvane://localhost/).
bool is_app_uri(const char* uri);
// A document of the app: anything on its origin but the IPC endpoint.
bool is_app_page_uri(const char* uri);

// The source expressions of the policy's frame-src directive, in order ("" when it has none).
std::string_view frame_sources_of(std::string_view content_security_policy);

// True when `uri` matches one of the source expressions in `sources` (space separated): a scheme
// ("https:"), or a host source ("https://*.example.com", "http://127.0.0.1:8080", with an optional
// path prefix). Quoted keywords ('self', 'none') match nothing here: the app's own pages pass apart.
bool matches_frame_source(std::string_view sources, std::string_view uri);

// What the log may say of a refused address: its scheme and host, never its path, query or user
// part, which may carry what the page wanted to send away.
std::string address_for_log(const char* uri);

}  // namespace qv::shell
