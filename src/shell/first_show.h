// Showing the main window without an empty moment. A window shown before its page has drawn shows only
// its background colour until the page's first frame arrives, and at start-up that is seconds (the
// page's scripts, styles and fonts; more on a busy machine). So the first show waits, hidden, until the
// page has put its content into the document; then the window is mapped cut to nothing (X Shape: the
// view draws, since its window is mapped, but none of it reaches the screen), without the window
// manager's frame or a place in the task bar, until the page reports its first frames and the view has
// drawn them; then it is made whole, and once GTK has drawn it, framed, raised and focused. The whole
// wait has a time limit, and a page that ends or fails to load meanwhile ends it: the window is always
// shown in the end.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>

namespace qv::shell {

inline constexpr std::chrono::milliseconds first_show_limit {10000};

// Shows `window` with `show` (which maps, raises and focuses it): the first time once `view` has drawn
// its page, later at once. A call while the first show waits ends with it, within its time limit.
void show_when_drawn(GtkWidget* window, WebKitWebView* view, std::function<void()> show,
                     std::chrono::milliseconds limit = first_show_limit);
// Calls a waiting first show off, for a hide of a window not mapped yet (any hide of a mapped window
// calls it off by itself); the window stays hidden and the next show waits again.
void cancel_first_show(GtkWidget* window);
// Runs `done` on a later turn of the loop once `window` has no first show waiting: when the waiting
// one has shown the window or was called off, on the next turn when none waits.
void after_first_show(GtkWidget* window, std::function<void()> done);

}  // namespace qv::shell
