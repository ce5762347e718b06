// The table that the build writes from the page's files (brotli-compressed).
#pragma once

#include <cstddef>

namespace tarnwick::detail {

struct EmbeddedAsset {
  const char* path;  // "/index.html"
  const char* mime;
  const unsigned char* data;  // brotli stream
  size_t size;
  size_t original_size;
};

// kEmbeddedAssetCount entries, then an empty one.
extern const EmbeddedAsset kEmbeddedAssets[];
extern const size_t kEmbeddedAssetCount;

}  // namespace tarnwick::detail
