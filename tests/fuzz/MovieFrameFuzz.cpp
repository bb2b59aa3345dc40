// The restricted movie input fed any bytes as a movie: every container and decoder it allows
// must end (within its deadline) with nothing or with a frame of at most 440 pixels a side, and
// nothing may ever be opened beside it.
#include <QBuffer>
#include <chrono>
#include <cstdlib>

#include "VarnexKessa/previews/MovieFrameDecoder.h"
#include "tests/fuzz/FuzzTarget.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool silenced = (varnex::MovieFrameDecoder::silence(), true);
  (void)silenced;
  QBuffer buffer;
  buffer.setData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  buffer.open(QIODevice::ReadOnly);
  const std::optional<QImage> image = varnex::MovieFrameDecoder::firstFrame(
      buffer, std::chrono::steady_clock::now() + std::chrono::seconds(5));
  if (image && (image->width() < 1 || image->width() > 440 || image->height() < 1 ||
                image->height() > 440)) {
    std::abort();
  }
  if (varnex::MovieFrameDecoder::nestedOpensForTesting() != 0) std::abort();
  return 0;
}
