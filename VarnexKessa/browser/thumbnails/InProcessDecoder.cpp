/*
 * Decodes previews by calling PreviewDecoding directly, either on bytes in memory or through a
 * RangeDevice over a range source. The constructor calls PreviewDecoding::initialise() before any
 * decode can run, and each call turns its seconds into a steady deadline.
 */
#include "VarnexKessa/browser/thumbnails/InProcessDecoder.h"

#include "VarnexKessa/browser/thumbnails/PreviewDecoding.h"
#include "VarnexKessa/browser/thumbnails/RangeDevice.h"
#include "VarnexKessa/browser/thumbnails/RangeSource.h"
#include "VarnexKessa/browser/thumbnails/SteadyDeadline.h"

namespace varnex {

InProcessDecoder::InProcessDecoder() { PreviewDecoding::initialise(); }

std::optional<QImage> InProcessDecoder::decode(kessa::ByteView data, const PreviewType& type,
                                               std::string_view, double seconds,
                                               std::stop_token stop) {
  // The stop token is looked at only here, before decoding begins; from then on the deadline is
  // the limit passed along.
  if (stop.stop_requested()) return std::nullopt;
  return PreviewDecoding::whole(data, type, steadyIn(seconds));
}

std::optional<QImage> InProcessDecoder::decodeRanged(RangeSource& source, const PreviewType& type,
                                                     std::string_view, double seconds,
                                                     std::stop_token stop) {
  if (stop.stop_requested()) return std::nullopt;
  RangeDevice device(source);
  return PreviewDecoding::ranged(device, type, steadyIn(seconds));
}

}  // namespace varnex
