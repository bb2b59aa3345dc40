// An activity panel's header offscreen: its detail wrapped at the header's width on the lines the
// label draws, a figure never parted from its unit.
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QTextLayout>
#include <vector>

#include "VarnexKessa/panels/view/PanelHeader.h"
#include "tests/VarnexKessa/shell/OffscreenApp.h"

namespace varnex {
namespace {

// The lines of `label`'s text as wrapped at its width.
std::vector<QString> wrapped(const QLabel& label) {
  QTextLayout layout(label.text(), label.font());
  QTextOption option;
  option.setWrapMode(QTextOption::WordWrap);
  layout.setTextOption(option);
  std::vector<QString> lines;
  layout.beginLayout();
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(label.width());
    lines.push_back(label.text().mid(line.textStart(), line.textLength()).trimmed());
  }
  layout.endLayout();
  return lines;
}

TEST(PanelHeaderTest, AWrappedDetailKeepsEachFigureWithItsUnit) {
  testing::offscreenApp();
  struct Case {
    QString detail;
    int width;
  };
  // The import panel's header collapsed (235 wide) and narrower still.
  const Case cases[] = {
      {"48.0 MB of 120.0 MB", 235},
      {"48.0 MB of 120.0 MB", 150},
      {"Stopped \u00b7 1.2 MB saved of 8.4 MB", 200},
      {"912 bytes of 1.5 kB", 140},
      {"1 byte of 3.1 GB", 120},
  };
  const QRegularExpression unit(QStringLiteral("^(bytes?|[kMGT]?B)\\b"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.detail.toStdString() + " at " + std::to_string(c.width));
    PanelHeader header(24, true);
    header.setContentsMargins(18, 18, 18, 18);
    header.resize(c.width, 100);
    header.setDetail(c.detail, c.width);
    header.show();
    QApplication::processEvents();
    const QLabel& detail = header.detailLabel();
    // The same words, whatever joins them.
    EXPECT_EQ(QString(detail.text()).replace(QChar(0x00a0), ' '), c.detail);
    const std::vector<QString> lines = wrapped(detail);
    ASSERT_FALSE(lines.empty());
    for (std::size_t i = 1; i < lines.size(); ++i) {
      EXPECT_FALSE(unit.match(lines[i]).hasMatch())
          << "line " << i << " \"" << lines[i].toStdString() << "\" begins with a unit";
    }
  }
}

}  // namespace
}  // namespace varnex
