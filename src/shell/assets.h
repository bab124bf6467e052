// The embedded page: the built ui/dist files, each stored as a raw Brotli stream in a table generated
// at build time (tools/embed_assets.cpp), looked up by exact path and decompressed when served.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "result.h"

namespace qv::shell {

struct EmbeddedAsset {
    const char* path;  // starts with "/"
    std::string_view stored;  // Brotli stream
    std::size_t served_size;
};

extern const EmbeddedAsset embedded_asset_table[];
extern const std::size_t embedded_asset_count;

std::span<const EmbeddedAsset> embedded_assets();
const EmbeddedAsset* find_embedded_asset(std::string_view path);
Result<std::string> decompress_asset(const EmbeddedAsset& asset);

// The content type served for a file, by its extension.
std::string content_type_for(std::string_view path);

struct Asset {
    std::string bytes;
    std::string content_type;
};
// Answers a request path (no query, no fragment) with the file, or nothing.
using AssetLookup = std::function<std::optional<Asset>(std::string_view path)>;
AssetLookup embedded_asset_lookup();

}  // namespace qv::shell
