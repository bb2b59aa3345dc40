// Decodes previews in this process, with the same decoders and limits as the helper but without
// its containment: for unit tests, fuzzing and benchmarks, never for files from the cloud in the
// app. Stateless; safe for concurrent use.
#pragma once

#include "VarnexKessa/previews/PreviewDecoder.h"

namespace varnex {

class InProcessDecoder : public PreviewDecoder {
 public:
  // Runs PreviewDecoding::initialise().
  InProcessDecoder();

  std::optional<QImage> decode(kessa::ByteView data, const PreviewType& type,
                               std::string_view fileExtension, double seconds,
                               std::stop_token stop) override;
  std::optional<QImage> decodeRanged(RangeSource& source, const PreviewType& type,
                                     std::string_view fileExtension, double seconds,
                                     std::stop_token stop) override;
};

}  // namespace varnex
