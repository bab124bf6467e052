// platform::Clipboard: the desktop's general clipboard as the paste and the copy commands use it.
// Implemented over the GTK clipboard (platform/linux/gtk_clipboard.h); tests may substitute a fake.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "result.h"

namespace qv::platform {

// 8-bit RGBA pixels, not premultiplied, rows of 4 × width bytes.
struct Image {
    int width {0};
    int height {0};
    std::string rgba;
};

// Which of the desktop's selections: the clipboard (Ctrl+C, Ctrl+V), or the primary selection that
// X11 programs paste with the middle button and, in the xterm family, with Shift+Insert.
enum class Selection { Clipboard, Primary };

class Clipboard {
public:
    virtual ~Clipboard() = default;

    // The selection's plain text, or nothing when it holds none. An error only when it cannot be
    // reached at all. May be called from any thread but the main thread.
    virtual Result<std::optional<std::string>> read_text(Selection selection = Selection::Clipboard) = 0;
    // Replaces the selection's whole content with one plain-text item. Errors are the ready texts of the
    // delivery ("could not reach the clipboard: {}", "could not copy to the clipboard: {}").
    virtual Result<void> write_text(std::string_view text, Selection selection = Selection::Clipboard) = 0;
    // Replaces the whole content with one image.
    virtual Result<void> write_image(const Image& image) = 0;
};

}  // namespace qv::platform
