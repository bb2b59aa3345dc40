// The preview of a PDF document: its first page, on white paper, with the longer side 440
// pixels. The size rule: the crop box, its sides swapped when the page is turned by a quarter
// (its rotation modulo 180 is 90), both sides finite and positive, scaled by 440 over the longer
// side and rounded with halves away from zero, each at least 1. The page is rendered by poppler
// at 72 × scale dpi to exactly that size, with antialiased shapes and text, and the render gives
// up when its deadline passes. Stateless; safe for concurrent use (each call has its document).
#pragma once

#include <QIODevice>
#include <QImage>
#include <QSize>
#include <QSizeF>
#include <chrono>
#include <optional>

#include "platform/Bytes.h"

namespace varnex {

class PdfPreview {
 public:
  using Deadline = std::chrono::steady_clock::time_point;

  // The pixel size of the rule for a crop box of `box` points and a page rotation of
  // `rotation` degrees; none for an empty or non-finite box.
  static std::optional<QSize> pixelSize(QSizeF box, int rotation);

  // Page 1 of the document in `data`; none when it cannot be read, has no page or its crop box
  // is empty, or the render failed or passed `deadline`.
  static std::optional<QImage> fromData(kessa::ByteView data, Deadline deadline);
  // The same, read through `device` (random access, opened for reading), which must outlive
  // the call.
  static std::optional<QImage> fromDevice(QIODevice& device, Deadline deadline);

  // Where Debian's poppler reads its character maps, as a page asks for them.
  static constexpr const char* kDataFolder = "/usr/share/poppler";

  // Once per process, before decoding: sends poppler's error and debug output nowhere, and
  // renders a tiny page whose text is in a font it does not carry, keeping its document for the
  // life of the process. Poppler's global tables and fontconfig's configuration are then loaded
  // once, now, rather than again at each document (poppler drops them with its last document).
  static void initialise();
};

}  // namespace varnex
