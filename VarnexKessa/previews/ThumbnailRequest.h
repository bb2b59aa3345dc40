// What the thumbnail pipeline is asked for: plain values and closures, free of Qt, so the model
// can build one per file entry and the browser hand it on.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include "KessaCore/caches/PreviewCache.h"
#include "VarnexKessa/previews/RangeThumbnailSource.h"
#include "platform/Bytes.h"

namespace varnex {

// The uploaded file to render from byte ranges: its size and a read of one range of it.
struct RangedContent {
  std::int64_t size = 0;
  RangeThumbnailSource::Read read;
};

struct ThumbnailRequest {
  // Names one version of one file; any change of content gives a new key.
  std::string key;
  // The file name's extension as the caller found it (any case).
  std::string fileExtension;
  // The disk preview cache, or none; must outlive the request.
  const kessa::PreviewCache* disk = nullptr;
  // The file's whole content when it is on this computer already (at most 8 MiB is rendered),
  // or none. Called on a pipeline thread; may block; should end soon once the token asks.
  std::function<std::optional<kessa::Bytes>(std::stop_token)> load;
  // The uploaded file to read in ranges, or none (no upload, or it does not match). May be
  // empty. Called on a pipeline thread.
  std::function<std::optional<RangedContent>(std::stop_token)> range;
};

}  // namespace varnex
