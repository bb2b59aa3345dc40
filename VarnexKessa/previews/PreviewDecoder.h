// Where preview bytes are decoded: in this process (InProcessDecoder, for tests and fuzzing) or
// in the contained helper process (HelperDecoder, what the app uses). Implementations are safe
// for concurrent use, each call decoding one file.
#pragma once

#include <QImage>
#include <optional>
#include <stop_token>
#include <string_view>

#include "VarnexKessa/previews/PreviewTypes.h"
#include "platform/Bytes.h"

namespace varnex {

class RangeSource;

class PreviewDecoder {
 public:
  virtual ~PreviewDecoder() = default;

  // The preview of `data`, the whole content (at most 8 MiB) of a file of `type` with the
  // extension `fileExtension`, within `seconds`; none on any failure, when the time passes or
  // when `stop` asks. Never throws.
  virtual std::optional<QImage> decode(kessa::ByteView data, const PreviewType& type,
                                       std::string_view fileExtension, double seconds,
                                       std::stop_token stop) = 0;

  // The preview of the file that `source` reads; the source keeps the budget, the deadline and
  // the cancellation. Gives what the decoder made; the caller refuses it when the source
  // stopped. Never throws.
  virtual std::optional<QImage> decodeRanged(RangeSource& source, const PreviewType& type,
                                             std::string_view fileExtension, double seconds,
                                             std::stop_token stop) = 0;
};

}  // namespace varnex
