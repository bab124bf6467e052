// The general clipboard on X11 through the GTK clipboard (the CLIPBOARD selection, and PRIMARY on request). GTK is used on the
// main thread only: calls from other threads are handed to it and waited for with a limit. The
// process keeps serving what it wrote for as long as its main loop runs.
#pragma once

#include <string_view>

#include "app.h"
#include "platform/clipboard.h"

namespace qv::platform {

class X11Clipboard : public Clipboard {
public:
    explicit X11Clipboard(App& app) : m_app(app) {}

    Result<std::optional<std::string>> read_text(Selection selection = Selection::Clipboard) override;
    Result<void> write_text(std::string_view text, Selection selection = Selection::Clipboard) override;
    Result<void> write_image(const Image& image) override;

private:
    App& m_app;
};

// PNG (and the other formats gdk-pixbuf reads) to RGBA; errors "failed to process image: {}".
Result<Image> decode_image(std::string_view bytes);

}  // namespace qv::platform
