/*
 * Looks at the X display through a connection of its own. list() takes a snapshot of the root
 * window's children with their properties, and with_role() and titled() each filter a new
 * snapshot, so two calls may see different windows. The id in a TopWindow is what request_close()
 * takes. Xlib's error handler belongs to the whole process, so it is replaced for the lifetime of
 * the object and put back afterwards.
 */
#include "support/x11_windows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <stdexcept>

namespace qv::test {

namespace {

// The header keeps the connection as void*, which spares the files including it the macros of
// Xlib.
Display* dpy(void* display)
{
    return static_cast<Display*>(display);
}

std::string text_property(Display* display, Window window, const char* name, Atom type)
{
    Atom property = XInternAtom(display, name, False);
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string out;
    // The length counts 32-bit units, so at most 16384 bytes are read. A missing property or one
    // of another type gives an empty string.
    if (XGetWindowProperty(display, window, property, 0, 4096, False, type, &actual, &format, &count, &after, &data) ==
            Success
        && data && format == 8)
        out.assign(reinterpret_cast<char*>(data), count);
    if (data) XFree(data);
    return out;
}

// Windows whose properties vanish while they are read are skipped, not fatal.
int ignore_errors(Display*, XErrorEvent*)
{
    return 0;
}

}  // namespace

X11Windows::X11Windows()
{
    m_display = XOpenDisplay(nullptr);
    if (!m_display) throw std::runtime_error("no X display");
    // Installed only after the connection is open: a constructor that throws leaves the previous
    // handler in place.
    m_previous_handler = reinterpret_cast<void*>(XSetErrorHandler(ignore_errors));
}

X11Windows::~X11Windows()
{
    // Closing comes first, so that errors still arriving on this connection meet the ignoring
    // handler.
    if (m_display) XCloseDisplay(dpy(m_display));
    XSetErrorHandler(reinterpret_cast<XErrorHandler>(m_previous_handler));
}

std::vector<TopWindow> X11Windows::list()
{
    Display* display = dpy(m_display);
    Window root = DefaultRootWindow(display), parent = 0, *children = nullptr;
    unsigned int count = 0;
    std::vector<TopWindow> out;
    XSync(display, False);
    if (!XQueryTree(display, root, &root, &parent, &children, &count)) return out;
    Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    for (unsigned int i = 0; i < count; ++i) {
        TopWindow w;
        w.id = children[i];
        w.title = text_property(display, children[i], "_NET_WM_NAME", utf8);
        // An older client may set only this property, and it is read only when the first title
        // came back empty.
        if (w.title.empty()) w.title = text_property(display, children[i], "WM_NAME", XA_STRING);
        w.role = text_property(display, children[i], "WM_WINDOW_ROLE", XA_STRING);
        XWindowAttributes attributes {};
        // A window that is already gone keeps viewable at false.
        if (XGetWindowAttributes(display, children[i], &attributes)) w.viewable = attributes.map_state == IsViewable;
        out.push_back(std::move(w));
    }
    if (children) XFree(children);
    return out;
}

std::vector<TopWindow> X11Windows::with_role(const std::string& role)
{
    std::vector<TopWindow> out;
    for (auto& w : list())
        if (w.role == role) out.push_back(w);
    return out;
}

std::optional<TopWindow> X11Windows::titled(const std::string& title)
{
    // The first match wins when several windows share the title.
    for (auto& w : list())
        if (w.title == title) return w;
    return std::nullopt;
}

void X11Windows::request_close(unsigned long id)
{
    Display* display = dpy(m_display);
    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.window = id;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the server delivers the event to the client that created the
    // window.
    XSendEvent(display, id, False, NoEventMask, &event);
    // Sends the buffered request now; it does not wait for the window to close.
    XFlush(display);
}

}  // namespace qv::test
