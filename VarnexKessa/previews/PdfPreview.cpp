/*
 * Both entry points load a poppler document and hand its ownership to one shared routine, which
 * measures the first page, renders it and checks the clock before and after. The deadline travels
 * to poppler's abort callback as a tick count inside a QVariant. The size rule is kept apart from
 * the rendering, so it can be worked out without a document.
 */
#include "VarnexKessa/previews/PdfPreview.h"

#include <poppler-qt6.h>

#include <QByteArray>
#include <QColor>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>

#include "VarnexKessa/previews/PreviewLimits.h"

namespace varnex {
namespace {

// Poppler asks this during the render; the payload carries the deadline's ticks.
bool pastDeadline(const QVariant& payload) {
  // The count is in steady_clock's own duration unit, just as renderFirstPage stored it, so the
  // deadline comes back unchanged.
  const PdfPreview::Deadline deadline{PdfPreview::Deadline::duration(payload.value<qlonglong>())};
  return std::chrono::steady_clock::now() >= deadline;
}

int rotationOf(const Poppler::Page& page) {
  switch (page.orientation()) {
    case Poppler::Page::Landscape:
      return 90;
    case Poppler::Page::UpsideDown:
      return 180;
    case Poppler::Page::Seascape:
      return 270;
    case Poppler::Page::Portrait:
      break;
  }
  return 0;
}

std::optional<QImage> renderFirstPage(std::unique_ptr<Poppler::Document> document,
                                      PdfPreview::Deadline deadline) {
  // The order matters: a failed load arrives here as null, and a locked document is refused before
  // its pages are asked for.
  if (!document || document->isLocked() || document->numPages() < 1) return std::nullopt;
  // Loading takes no deadline, so the time may be gone before the render starts.
  if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
  document->setRenderHint(Poppler::Document::Antialiasing);
  document->setRenderHint(Poppler::Document::TextAntialiasing);
  document->setPaperColor(Qt::white);
  std::unique_ptr<Poppler::Page> page = document->page(0);
  if (!page) return std::nullopt;
  const int rotation = rotationOf(*page);
  // pageSizeF() gives the crop box as shown, already turned; the rule starts from the box.
  QSizeF box = page->pageSizeF();
  // Undoes poppler's turn, because pixelSize swaps the sides itself. A box of 200 × 100 turned by
  // 90 is reported as 100 × 200, put back here, and sized as 220 × 440.
  if (rotation % 180 == 90) box.transpose();
  const std::optional<QSize> pixels = PdfPreview::pixelSize(box, rotation);
  if (!pixels) return std::nullopt;
  // The longer side is the same whether or not the box is turned. A page of 612 × 792 points gives
  // 40 dpi and 340 × 440 pixels.
  const double dpi = 72.0 * preview::kMaxSide / std::max(box.width(), box.height());
  const QVariant payload = QVariant::fromValue<qlonglong>(deadline.time_since_epoch().count());
  QImage image =
      page->renderToImage(dpi, dpi, 0, 0, pixels->width(), pixels->height(), Poppler::Page::Rotate0,
                          nullptr, nullptr, pastDeadline, payload);
  // A render cut short by the callback may still give an image, so the clock is read again.
  if (image.isNull() || std::chrono::steady_clock::now() >= deadline) return std::nullopt;
  if (image.size() != *pixels) return std::nullopt;
  return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

void dropMessage(const QString&, const QVariant&) {}

// One page of 20 × 10 points with a letter in Helvetica, which the file does not carry: poppler
// finds a font for it through fontconfig.
const QByteArray kResidentPdf =
    "%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n"
    "2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n"
    "3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 20 10]/Contents 4 0 R"
    "/Resources<</Font<</F1 5 0 R>>>>>>endobj\n"
    "4 0 obj<</Length 28>>stream\nBT /F1 8 Tf 2 2 Td (a) Tj ET\nendstream\nendobj\n"
    "5 0 obj<</Type/Font/Subtype/Type1/BaseFont/Helvetica>>endobj\n"
    "trailer<</Root 1 0 R>>\n%%EOF\n";

}  // namespace

std::optional<QSize> PdfPreview::pixelSize(QSizeF box, int rotation) {
  double width = box.width(), height = box.height();
  if (std::abs(rotation) % 180 == 90) std::swap(width, height);
  // NaN passes the comparisons with zero, hence the separate test for finite sides; a zero box
  // would divide by zero below.
  if (!std::isfinite(width) || !std::isfinite(height) || width <= 0 || height <= 0) {
    return std::nullopt;
  }
  // A box of 1000 × 1 gives a scale of 0.44; its short side rounds to 0 and is raised to 1.
  const double scale = preview::kMaxSide / std::max(width, height);
  // std::lround takes halves away from zero.
  return QSize(static_cast<int>(std::max(1L, std::lround(width * scale))),
               static_cast<int>(std::max(1L, std::lround(height * scale))));
}

std::optional<QImage> PdfPreview::fromData(kessa::ByteView data, Deadline deadline) {
  const QByteArray bytes(reinterpret_cast<const char*>(data.data()),
                         static_cast<qsizetype>(data.size()));
  return renderFirstPage(Poppler::Document::loadFromData(bytes), deadline);
}

std::optional<QImage> PdfPreview::fromDevice(QIODevice& device, Deadline deadline) {
  return renderFirstPage(Poppler::Document::load(&device), deadline);
}

void PdfPreview::initialise() {
  Poppler::setDebugErrorFunction(dropMessage, QVariant());
  // Never freed, and so never torn down after poppler's own statics at exit.
  static Poppler::Document* const resident = [] {
    std::unique_ptr<Poppler::Document> document = Poppler::Document::loadFromData(kResidentPdf);
    if (document && document->numPages() >= 1) {
      if (std::unique_ptr<Poppler::Page> page = document->page(0)) page->renderToImage(72, 72);
    }
    return document.release();
  }();
  (void)resident;
}

}  // namespace varnex
