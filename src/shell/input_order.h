// Keeps a web view's key and pointer input in the order the user gave it. WebKitGTK hands key events
// to the web process one at a time, each only once the previous one was handled there, and mouse
// events through a queue of their own: on a busy machine a click right after fast typing reaches the
// page before the last keys, which then land in the field the click focused, or nowhere; and keys
// typed right after a click can overtake it. Used by the shell for each window's view.
//
// When it can go: once WebKitGTK sends key and pointer events to the web process through one ordered
// queue. No upstream bug is known for it (none found in WebKit's tracker; last checked with WebKitGTK
// 2.50.6, whose WebPageProxy still keeps one queue for keys and another for the mouse). To check a
// new version, make keep_input_order() return at once and run the webview test typing-then-click
// (`ctest -L webview -R typing-then-click`) several times, on a loaded machine: the quirk is gone only
// if every case passes, those "with the app short of CPU" too.
#pragma once

#include <webkit2/webkit2.h>

namespace qv::shell {

// Counts the key events and button presses the view hands to its page and, through a script of its
// own in `content` (in a script world the page cannot see, in every frame, the payment page's too),
// the ones the page's frames have received, which that script reports as they come. A button press
// (or scroll) that comes while the page has not received every key before it is held, with everything
// after it, until it has; keys that come while it has not received a press before them are held the
// same way. Input the page never reports (a press on a scroll bar, keys lost with a document) is given
// to it after a while all the same.
void keep_input_order(WebKitWebView* view, WebKitUserContentManager* content);

}  // namespace qv::shell
