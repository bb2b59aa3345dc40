// What the model asks of the app's thumbnail service, free of any UI toolkit: the model builds a
// PreviewRequest per file entry and hands it on; the browser's thumbnails answer it with a
// Preview, a type the model only passes along (defined in VarnexKessa/previews). The
// real pipeline sits behind an adapter in the browser; tests record the requests. Implementations
// are safe for concurrent use of supports(); request() is called on the main executor.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "KessaCore/caches/PreviewCache.h"
#include "platform/Bytes.h"

namespace varnex {

// A rendered preview; opaque to the model.
class Preview;

struct PreviewRequest {
  // The uploaded file to render from byte ranges: its size and an exact read of one range.
  struct Ranged {
    std::int64_t size = 0;
    std::function<kessa::Bytes(std::int64_t offset, std::int64_t length, std::stop_token)> read;
  };

  // Names one version of one file (KessaModel::thumbnailKey); any change of content changes it.
  std::string key;
  // The file name's extension as found (any case).
  std::string fileExtension;
  // The disk preview cache; must outlive the request.
  const kessa::PreviewCache* disk = nullptr;
  // The whole content from this computer alone, or none. Runs on a pipeline thread; may block.
  std::function<std::optional<kessa::Bytes>(std::stop_token)> load;
  // The uploaded file to read in ranges, or none. Runs on a pipeline thread; may block.
  std::function<std::optional<Ranged>(std::stop_token)> range;
};

class PreviewPipeline {
 public:
  // Called on the main executor exactly once per request, with null when there is no preview
  // (also when the request was stopped).
  using Done = std::function<void(std::shared_ptr<const Preview>)>;

  virtual ~PreviewPipeline() = default;

  // True when files of this extension (any case) can have a preview: images, PDF documents and
  // movies.
  virtual bool supports(std::string_view fileExtension) const = 0;
  // Starts rendering `request` and returns at once; stopping the returned source gives up the
  // request (then `done` gets null).
  virtual std::stop_source request(PreviewRequest request, Done done) = 0;
  // Drops every preview held in memory, forgets the failure back-offs and starts a new
  // generation, so that renders begun before the call are not kept (the cache operations call
  // it). Never fails.
  virtual void clear() = 0;
};

}  // namespace varnex
