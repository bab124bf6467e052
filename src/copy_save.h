// The copy and save commands' work: a text or a PNG image onto the clipboard, and the usage card's
// image saved into the Downloads folder and shown in the file manager.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app.h"
#include "language.h"
#include "result.h"

namespace qv {

// Blocking: decodes the image and puts it on the clipboard.
Result<void> copy_image_to_pasteboard(App& app, std::string_view bytes);

// The month header: not empty, digits and "-" only.
bool valid_month(std::string_view month);
// "Quorvane-2025-07.png" / "言舟-2025-07.png", by the interface language of this moment.
std::string image_file_name(std::string_view month);

// The XDG download folder: XDG_DOWNLOAD_DIR, else the user-dirs.dirs entry, else ~/Downloads.
Result<std::filesystem::path> downloads_dir(const EnvReader& getenv);

// Writes the bytes as they are under the month's name in the Downloads folder (a temporary file
// renamed into place, so a failed write leaves no partial file), then reveals it. Answers the path.
// A missing folder is made first (mode 0700, with its missing parents); a failure says, in the
// interface language, which folder and why ("Could not save the image in /home/a/Downloads: the disk
// is full.").
Result<std::filesystem::path> save_image(App& app, std::string_view bytes, std::optional<std::string> month,
                                         const EnvReader& getenv);

}  // namespace qv
