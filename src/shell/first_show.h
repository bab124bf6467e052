// Showing the main window without an empty moment. A window shown before its page has drawn shows only
// its background colour until the page's first frame arrives, and at start-up that is seconds (the
// page's scripts, styles and fonts; more on a busy machine). So the first show waits, hidden, until the
// page has put its content into the document; then the window is mapped cut to nothing (X Shape: the
// view draws, since its window is mapped, but none of it reaches the screen) until the view holds a
// drawn picture, and only then can the window be seen. The whole wait has a time limit: a page that
// never draws still gets its window shown.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>

namespace qv::shell {

inline constexpr std::chrono::milliseconds first_show_limit {10000};

// Shows `window` with `show` (which maps it): the first time once `view` has drawn its page, later at
// once. A call while the first show waits changes nothing.
void show_when_drawn(GtkWidget* window, WebKitWebView* view, std::function<void()> show,
                     std::chrono::milliseconds limit = first_show_limit);
// A hide while the first show waits calls it off; the next show waits again.
void cancel_first_show(GtkWidget* window);

}  // namespace qv::shell
