/*
 * Serves the page's files from the compressed table by exact path with a linear scan. A match is
 * decompressed into a buffer sized to the recorded original size; an unknown path, a decode
 * failure or a size mismatch gives nullopt.
 */
#include "tarnwick/shell/page_assets.h"

#include <brotli/decode.h>

#include "embedded_assets.h"

namespace tarnwick {

std::optional<PageAsset> load_page_asset(std::string_view path) {
  for (size_t i = 0; i < detail::kEmbeddedAssetCount; ++i) {
    const detail::EmbeddedAsset& asset = detail::kEmbeddedAssets[i];
    if (path != asset.path) continue;
    PageAsset out{asset.mime, std::string(asset.original_size, '\0')};
    size_t size = out.bytes.size();
    const BrotliDecoderResult result = BrotliDecoderDecompress(
        asset.size, asset.data, &size, reinterpret_cast<uint8_t*>(out.bytes.data()));
    // A stream that decodes to fewer bytes than recorded is rejected rather than returned with
    // trailing zero bytes.
    if (result != BROTLI_DECODER_RESULT_SUCCESS || size != asset.original_size) return std::nullopt;
    return out;
  }
  return std::nullopt;
}

std::vector<std::string> page_asset_paths() {
  std::vector<std::string> paths;
  for (size_t i = 0; i < detail::kEmbeddedAssetCount; ++i) paths.emplace_back(detail::kEmbeddedAssets[i].path);
  return paths;
}

}  // namespace tarnwick
