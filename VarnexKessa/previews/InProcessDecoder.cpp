/*
 * Passes each call on to PreviewDecoding, once it has seen that no stop was requested and has
 * turned the seconds into a deadline.
 */
#include "VarnexKessa/previews/InProcessDecoder.h"

#include "VarnexKessa/previews/PreviewDecoding.h"
#include "VarnexKessa/previews/RangeDevice.h"
#include "VarnexKessa/previews/RangeSource.h"
#include "VarnexKessa/previews/SteadyDeadline.h"

namespace varnex {

InProcessDecoder::InProcessDecoder() { PreviewDecoding::initialise(); }

std::optional<QImage> InProcessDecoder::decode(kessa::ByteView data, const PreviewType& type,
                                               std::string_view, double seconds,
                                               std::stop_token stop) {
  // The token is looked at only here and is not passed on; a decode that has begun is given just
  // the deadline.
  if (stop.stop_requested()) return std::nullopt;
  return PreviewDecoding::whole(data, type, steadyIn(seconds));
}

std::optional<QImage> InProcessDecoder::decodeRanged(RangeSource& source, const PreviewType& type,
                                                     std::string_view, double seconds,
                                                     std::stop_token stop) {
  if (stop.stop_requested()) return std::nullopt;
  // Presents the source as a device for the length of this call; it must outlive the decoding
  // below, which reads through it.
  RangeDevice device(source);
  return PreviewDecoding::ranged(device, type, steadyIn(seconds));
}

}  // namespace varnex
