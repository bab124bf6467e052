// Keeps a web view's key and pointer input in the order the user gave it. WebKitGTK hands key events
// to the web process one at a time, each only once the previous one was handled there, but sends a
// button press at once: on a busy machine a click right after fast typing reaches the page before
// the last keys, which then land in the field the click focused, or nowhere. Used by the shell for
// each window's view.
#pragma once

#include <webkit2/webkit2.h>

namespace qv::shell {

// Counts the key events the view hands to its page and, through a script of its own in `content`
// (in a script world the page cannot see), the ones the page has received. A button press that comes
// while the page has not received them all is held, with everything after it, until it has, and then
// delivered in order; a page that stops counting (keys that went to a frame of another origin) is
// given the held input after a while all the same.
void keep_input_order(WebKitWebView* view, WebKitUserContentManager* content);

}  // namespace qv::shell
