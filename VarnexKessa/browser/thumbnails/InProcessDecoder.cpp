#include "VarnexKessa/browser/thumbnails/InProcessDecoder.h"

#include <chrono>

#include "VarnexKessa/browser/thumbnails/PreviewDecoding.h"
#include "VarnexKessa/browser/thumbnails/RangeDevice.h"
#include "VarnexKessa/browser/thumbnails/RangeSource.h"

namespace varnex {
namespace {

PreviewDecoding::Deadline deadlineIn(double seconds) {
  return std::chrono::steady_clock::now() +
         std::chrono::duration_cast<std::chrono::steady_clock::duration>(
             std::chrono::duration<double>(seconds));
}

}  // namespace

InProcessDecoder::InProcessDecoder() { PreviewDecoding::initialise(); }

std::optional<QImage> InProcessDecoder::decode(kessa::ByteView data, const PreviewType& type,
                                               std::string_view, double seconds,
                                               std::stop_token stop) {
  if (stop.stop_requested()) return std::nullopt;
  return PreviewDecoding::whole(data, type, deadlineIn(seconds));
}

std::optional<QImage> InProcessDecoder::decodeRanged(RangeSource& source, const PreviewType& type,
                                                     std::string_view, double seconds,
                                                     std::stop_token stop) {
  if (stop.stop_requested()) return std::nullopt;
  RangeDevice device(source);
  return PreviewDecoding::ranged(device, type, deadlineIn(seconds));
}

}  // namespace varnex
