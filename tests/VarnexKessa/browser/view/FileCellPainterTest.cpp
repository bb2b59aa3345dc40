// A tile's name line, laid out once and kept, is drawn exactly as the elision rule draws it: whole
// when it fits, cut in the middle when it does not, and so at the edge of the width too, where
// the whole line's width and the elision's measure meet.
#include <gtest/gtest.h>

#include <QFontMetricsF>
#include <QPainter>
#include <QStaticText>

#include "VarnexKessa/browser/view/FileAreaLayout.h"
#include "VarnexKessa/browser/view/FileCellPainter.h"
#include "VarnexKessa/shell/Theme.h"
#include "tests/VarnexKessa/browser/view/BrowserViewFixture.h"

namespace varnex {
namespace {

// The name line's band of a tile `width` wide at the origin.
QRectF nameBand(const FileCellPainter& painter, double width) {
  const double pad = FileAreaLayout::kTilePadding;
  return {pad, pad + FileAreaLayout::kThumbnailHeight + FileAreaLayout::kTileSpacing,
          width - 2 * pad, painter.textLine()};
}

QImage blank() {
  QImage image(200, 160, QImage::Format_ARGB32_Premultiplied);
  image.fill(Theme::current().panel);
  return image;
}

// `name` drawn by the elision rule, centred in the band, as the tile must draw it.
QImage expected(const FileCellPainter& cells, const QString& name, double width) {
  QImage image = blank();
  QPainter painter(&image);
  const QRectF band = nameBand(cells, width);
  QStaticText line(QFontMetricsF(cells.textFont()).elidedText(name, Qt::ElideMiddle, band.width()));
  line.setTextFormat(Qt::PlainText);
  line.prepare(QTransform(), cells.textFont());
  painter.setFont(cells.textFont());
  painter.setPen(Theme::current().ink);
  painter.drawStaticText(QPointF(band.center().x() - line.size().width() / 2,
                                 band.center().y() - line.size().height() / 2),
                         line);
  painter.end();
  return image.copy(QRect(0, band.toAlignedRect().top(), 200, band.toAlignedRect().height()));
}

QImage drawn(const FileCellPainter& cells, const QString& name, double width) {
  QImage image = blank();
  QPainter painter(&image);
  cells.paintTile(painter, QRectF(0, 0, width, 160), testing::entry("/" + name.toStdString()),
                  FileCellLook{});
  painter.end();
  const QRect band = nameBand(cells, width).toAlignedRect();
  return image.copy(QRect(0, band.top(), 200, band.height()));
}

TEST(FileCellPainterTest, ANameLineIsDrawnAsTheElisionRuleDrawsIt) {
  testing::browserApp();
  const FileCellPainter cells;
  const QFontMetricsF metrics(cells.textFont());
  for (const QString& name :
       {QStringLiteral("Budget 2026.xlsx"), QStringLiteral("meeting notes.txt"),
        QStringLiteral("IMG_0001.JPG")}) {
    // Tiles a quarter of a pixel apart, from too narrow for the whole name to wide enough, so
    // that some come within a fraction of a pixel of its width.
    const double natural = metrics.horizontalAdvance(name) + 2 * FileAreaLayout::kTilePadding;
    int elided = 0, whole = 0;
    for (double width = natural - 12; width <= natural + 4; width += 0.25) {
      const double room = nameBand(cells, width).width();
      ++(metrics.elidedText(name, Qt::ElideMiddle, room) == name ? whole : elided);
      EXPECT_EQ(drawn(cells, name, width), expected(cells, name, width))
          << name.toStdString() << " in a tile " << width << " wide";
    }
    EXPECT_GT(elided, 0) << name.toStdString();
    EXPECT_GT(whole, 0) << name.toStdString();
  }
}

}  // namespace
}  // namespace varnex
