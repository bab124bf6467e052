// What a hidden web view shows when its window maps again. A view keeps the last picture its page drew
// while its window is hidden, and WebKit draws nothing new meanwhile: when the window maps, that old
// picture is on the screen until the page's next frame arrives, which on a busy machine is a frame or
// more later. Nor can the page erase it beforehand: in the renderer used here a region the page leaves
// transparent keeps the pixels it had (the view's background is transparent in the overlay), so a
// page that blanks itself still shows its old picture.
//
// A `PictureCover` lies over a view, in the same window, and hides it while it is up (its area is left
// transparent). Before the window hides, `cover()` remembers the picture the view holds and puts the
// cover up; once the window shows again, `uncover_on_new_picture()` takes it away when the view holds a
// picture other than that one (the page's first frame since), or after a time limit.
//
// When it can go: once a WebKitGTK view whose window maps again shows nothing of what it drew before the
// hide (it drops its kept picture at the unmap, or draws a new frame before the window's first expose),
// and a region the page leaves transparent is cleared in the renderer the app uses (the one chosen in
// rendering.cpp, without DMA-BUF). No upstream bug is known for either (none found in WebKit's
// tracker; last checked with WebKitGTK 2.50.6). To check a new version, make cover() and
// uncover_on_new_picture() do nothing and run the webview test overlay (`ctest -L webview -R overlay`):
// "the screen never shows the last run's pill when the next run's window maps" reads the pill's colour
// on the screen from the map on, and passes without the cover only when the quirk is gone. Check
// again if the DMA-BUF renderer is brought back: the transparent-region half belongs to the renderer.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <vector>

namespace qv::shell {

class PictureCover {
public:
    // Puts `view` into a new container with the cover over it; the container goes where the view would
    // have gone. The cover lives as long as the container.
    static PictureCover& wrap(WebKitWebView* view);
    // The cover of a container made by wrap(), or null.
    static PictureCover* of(GtkWidget* container);

    GtkWidget* container() const { return m_container; }
    // Remembers what the view shows now and puts the cover up. Call just before the window hides.
    void cover();
    // Takes the cover away when the view holds a picture other than the one remembered, looking once
    // per frame, or after `limit`. Call once the window is shown again.
    void uncover_on_new_picture(std::chrono::milliseconds limit);

    PictureCover(const PictureCover&) = delete;
    PictureCover& operator=(const PictureCover&) = delete;
    ~PictureCover();

private:
    explicit PictureCover(WebKitWebView* view);
    bool look();  // true once the cover is down
    void uncover();
    void stop_looking();

    WebKitWebView* m_view;
    GtkWidget* m_container;
    GtkWidget* m_cover;
    bool m_covered {false};
    std::vector<unsigned char> m_remembered;  // the view's picture when the cover went up; empty: none
    guint m_look_source {0};
    gint64 m_look_until_us {0};
};

}  // namespace qv::shell
