/*
 * Translates the model's preview requests into the thumbnail pipeline's form and wraps the
 * resulting images as shared previews.
 */
#include "VarnexKessa/browser/ThumbnailPreviews.h"

#include "VarnexKessa/previews/PreviewRender.h"

namespace varnex {

bool ThumbnailPreviews::supports(std::string_view fileExtension) const {
  return PreviewRender::supports(fileExtension);
}

std::stop_source ThumbnailPreviews::request(PreviewRequest request, Done done) {
  ThumbnailRequest asked;
  asked.key = std::move(request.key);
  asked.fileExtension = std::move(request.fileExtension);
  asked.disk = request.disk;
  asked.load = std::move(request.load);
  // Without a range function the pipeline's field stays unset, so it does not receive a wrapper
  // around an empty function.
  if (request.range) {
    asked.range =
        [range = std::move(request.range)](std::stop_token stop) -> std::optional<RangedContent> {
      std::optional<PreviewRequest::Ranged> found = range(stop);
      if (!found) return std::nullopt;
      return RangedContent{found->size, std::move(found->read)};
    };
  }
  // The stop source returned is the pipeline's own. A missing image reaches done as a null
  // pointer.
  return pipeline_.image(
      std::move(asked), executor_, [done = std::move(done)](std::optional<QImage> image) {
        done(image ? std::make_shared<const Preview>(std::move(*image)) : nullptr);
      });
}

}  // namespace varnex
