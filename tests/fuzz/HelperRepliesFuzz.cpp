// The app's reader of the decoding helper's frames fed any body, as a hostile helper could send:
// it must never read outside the body, every image it accepts has sides of 1 to 440 and writes
// back to the very same body, as every probe report does, and every block request stays within
// the limits.
#include <cstdlib>

#include "VarnexKessa/previews/HelperFrames.h"
#include "tests/fuzz/FuzzTarget.h"

namespace helper = varnex::helper;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const kessa::ByteView body(data, size);
  const helper::HelperMessage message = helper::readHelperMessage(body);
  if (const auto* reply = std::get_if<helper::ImageReply>(&message); reply && reply->image) {
    const QImage& image = *reply->image;
    if (image.width() < 1 || image.width() > 440 || image.height() < 1 || image.height() > 440) {
      std::abort();
    }
    const kessa::Bytes again = helper::encodeImage(image);
    if (again.size() != size || !std::equal(again.begin(), again.end(), data)) {
      std::abort();
    }
  }
  if (const auto* report = std::get_if<helper::ProbeReport>(&message)) {
    const kessa::Bytes again = helper::encodeProbeReport(*report);
    if (again.size() != size || !std::equal(again.begin(), again.end(), data)) std::abort();
  }
  if (const auto* block = std::get_if<helper::BlockRequest>(&message)) {
    if (block->offset < 0 || block->count < 1 || block->count > helper::kMaxBlockRequest) {
      std::abort();
    }
  }
  return 0;
}
