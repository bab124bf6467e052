/*
 * Serves files built into the program by path. The lookup finds the table entry, decompresses it
 * and pairs the bytes with a content type taken from the extension; an unknown path and a failed
 * decompression both give nothing, the latter with a logged error. Bytes are decompressed anew on
 * each lookup, as nothing is kept between calls.
 */
#include "shell/assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <utility>

#include "log.h"

namespace qv::shell {

std::span<const EmbeddedAsset> embedded_assets()
{
    return {embedded_asset_table, embedded_asset_count};
}

const EmbeddedAsset* find_embedded_asset(std::string_view path)
{
    for (const auto& asset : embedded_assets())
        if (path == asset.path) return &asset;
    return nullptr;
}

Result<std::string> decompress_asset(const EmbeddedAsset& asset)
{
    std::string out(asset.served_size, '\0');
    // Goes in as the buffer's capacity and comes out as the bytes written. With a served_size of
    // 1000, a stream of 1200 bytes fails for lack of room, and one of 900 decodes but fails the
    // size check.
    std::size_t size = out.size();
    auto rc = BrotliDecoderDecompress(asset.stored.size(), reinterpret_cast<const uint8_t*>(asset.stored.data()),
                                      &size, reinterpret_cast<uint8_t*>(out.data()));
    if (rc != BROTLI_DECODER_RESULT_SUCCESS || size != asset.served_size)
        return AppError::shell(fmt::format("could not decompress the embedded file {}", asset.path));
    return out;
}

std::string content_type_for(std::string_view path)
{
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 14> types {{
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".png", "image/png"},
        {".svg", "image/svg+xml"},
        {".ico", "image/x-icon"},
        {".jpg", "image/jpeg"},
        {".webp", "image/webp"},
        {".woff2", "font/woff2"},
        {".woff", "font/woff"},
        {".ttf", "font/ttf"},
        {".txt", "text/plain; charset=utf-8"},
    }};
    auto dot = path.rfind('.');
    auto slash = path.rfind('/');
    // The dot must follow the last slash, so "/v1.2/logo" has no extension. "/app.min.JS" gives
    // ".JS", lowered to match ".js".
    if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
        std::string ext(path.substr(dot));
        // Taken as unsigned char because tolower is undefined for negative values other than EOF.
        std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
        for (const auto& [suffix, type] : types)
            if (ext == suffix) return std::string(type);
    }
    return "application/octet-stream";
}

AssetLookup embedded_asset_lookup()
{
    return [](std::string_view path) -> std::optional<Asset> {
        const auto* asset = find_embedded_asset(path);
        if (!asset) return std::nullopt;
        auto bytes = decompress_asset(*asset);
        if (!bytes) {
            log::error("quorvane_lib::assets", "{}", error_message(bytes.error()));
            return std::nullopt;
        }
        return Asset {std::move(*bytes), content_type_for(path)};
    };
}

}  // namespace qv::shell
