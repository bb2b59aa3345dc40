// The shared controls drawn offscreen on a backdrop of the theme's background: their sizes, and
// pixels sampled from the pictures for fills, borders, text and the state opacities.
#include <gtest/gtest.h>

#include <QHBoxLayout>
#include <QWidget>
#include <memory>

#include "VarnexKessa/shell/FlatButton.h"
#include "VarnexKessa/shell/FlatField.h"
#include "VarnexKessa/shell/IconButton.h"
#include "VarnexKessa/shell/PillButton.h"
#include "VarnexKessa/shell/QuietButton.h"
#include "VarnexKessa/shell/VarnexMark.h"
#include "tests/VarnexKessa/shell/OffscreenApp.h"

namespace varnex {
namespace {

using testing::blended;
using testing::near;

// Draws one control at a time into an image and compares single pixels with the palette, once for
// each appearance. SetUp makes the application first and then sets the appearance, so theme() is
// the palette the controls are built and drawn under; TearDown puts light back, as the setting
// outlives the test. A test builds controls on its stack, picture() places one in a temporary host
// and returns the image, and at() reads a pixel for near() to compare, with blended() working out
// the colour expected at partial opacity.
class ControlsTest : public ::testing::TestWithParam<Appearance> {
 protected:
  void SetUp() override {
    testing::offscreenApp();
    Theme::setAppearance(GetParam());
  }
  void TearDown() override { Theme::setAppearance(Appearance::light); }

  const Palette& theme() const { return Theme::current(); }

  // `control` alone on the backdrop, as drawn.
  QImage picture(QWidget& control) {
    QWidget host;
    host.setAutoFillBackground(true);
    QPalette colours = host.palette();
    colours.setColor(QPalette::Window, theme().background);
    host.setPalette(colours);
    auto* layout = new QHBoxLayout(&host);
    // Without margins the control starts at the host's (0, 0), so the coordinates the tests sample
    // are the control's own.
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(&control);
    host.adjustSize();
    const QImage image = host.grab().toImage();
    // The layout made the host the control's parent. Taking the control out again keeps the host's
    // destructor from deleting an object that lives on the test's stack.
    control.setParent(nullptr);
    return image;
  }
  static QColor at(const QImage& image, int x, int y) { return QColor(image.pixel(x, y)); }
};

TEST_P(ControlsTest, AFlatButtonIsFilledBorderedAndDimmedByItsState) {
  FlatButton plain("Cancel", false), primary("Connect", true), disabled("Connect", true);
  disabled.setEnabled(false);
  EXPECT_EQ(plain.sizeHint().height(), 34);
  const QImage p = picture(plain), q = picture(primary), d = picture(disabled);
  const int middle = 17;
  // Inside the left padding: the fill; on the edge: the border (plain only).
  EXPECT_TRUE(near(at(p, 6, middle), theme().panel));
  // An edge pixel may be mixed with its neighbours, hence 12 per channel instead of the default 2.
  EXPECT_TRUE(near(at(p, 0, middle), theme().line, 12));
  EXPECT_TRUE(near(at(q, 6, middle), theme().accent));
  EXPECT_TRUE(near(at(q, 1, middle), theme().accent));
  // In light, accent 36 over background 251 at 0.45 gives 36 * 0.45 + 251 * 0.55, so 154.
  EXPECT_TRUE(near(at(d, 6, middle), blended(theme().accent, theme().background, 0.45)));
}

TEST_P(ControlsTest, APressedButtonIsDrawnLighterUnlessItIsDisabled) {
  FlatButton pressed("Connect", true), held("Connect", true);
  pressed.setDown(true);
  held.setEnabled(false);
  // Down and disabled together must give 0.45 alone, not 0.45 times the pressed 0.75.
  held.setDown(true);
  EXPECT_TRUE(near(at(picture(pressed), 6, 17), blended(theme().accent, theme().background, 0.75)));
  EXPECT_TRUE(near(at(picture(held), 6, 17), blended(theme().accent, theme().background, 0.45)));
}

TEST_P(ControlsTest, APrimaryPillStaysReadableInBothAppearances) {
  PillButton primary("Sign in with browser", true), secondary("Connect", false);
  EXPECT_EQ(primary.sizeHint().height(), 44);
  const QImage image = picture(primary);
  EXPECT_TRUE(near(at(image, image.width() / 2, 4), theme().ink, 3));
  const QImage second = picture(secondary);
  EXPECT_TRUE(near(at(second, second.width() / 2, 4), theme().input, 3));
  // The text colour differs clearly from the fill: white on ink in light, panel on ink in dark.
  const QColor text = primary.textColor(), fill = primary.fillColor();
  // Lightness runs from 0 to 255: light has 255 on 32, dark has 32 on about 238, so both clear
  // 150.
  EXPECT_GT(std::abs(text.lightness() - fill.lightness()), 150);
  EXPECT_EQ(text, GetParam() == Appearance::dark ? theme().panel : QColor(Qt::white));
  // Some pixels of the label are the text colour itself.
  int textPixels = 0;
  // Rows 10 to 33 are the middle of the 44 high pill. Smoothed glyph edges miss the tolerance, so
  // a modest count is enough.
  for (int x = 0; x < image.width(); ++x)
    for (int y = 10; y < 34; ++y) textPixels += near(at(image, x, y), text, 10);
  EXPECT_GT(textPixels, 20);

  PillButton disabled("Add", true);
  disabled.setEnabled(false);
  const QImage dimmed = picture(disabled);
  EXPECT_TRUE(
      near(at(dimmed, dimmed.width() / 2, 4), blended(theme().ink, theme().background, 0.4), 3));
}

TEST_P(ControlsTest, SmallControlsKeepTheirSizes) {
  QuietButton quiet("x");
  EXPECT_GE(quiet.sizeHint().width(), 44);
  EXPECT_GE(quiet.sizeHint().height(), 32);
  IconButton icon(QIcon(), "Open");
  EXPECT_EQ(icon.size(), QSize(32, 32));
  EXPECT_EQ(icon.accessibleName(), "Open");
  VarnexMark mark(20);
  EXPECT_EQ(mark.markSize(), QSizeF(20, 12.5));
  EXPECT_EQ(mark.accessibleName(), "Varnex Kessa");
  const QImage drawn = picture(mark);
  int ink = 0;
  for (int x = 0; x < drawn.width(); ++x)
    for (int y = 0; y < drawn.height(); ++y) ink += near(at(drawn, x, y), theme().ink, 12);
  EXPECT_GT(ink, 10);
}

TEST_P(ControlsTest, AFlatFieldIsAFilledRoundedBoxWithAnInkText) {
  FlatField field("Server address");
  field.setText("WWWW");
  field.setFixedWidth(200);
  const QImage image = picture(field);
  EXPECT_TRUE(near(at(image, 100, 3), theme().input, 3));
  EXPECT_TRUE(near(at(image, 100, 0), theme().line, 12));
  int text = 0;
  // Starting 11 pixels in from the left, top and bottom keeps the border out of the count.
  for (int x = 11; x < 60; ++x)
    for (int y = 11; y < image.height() - 11; ++y) text += near(at(image, x, y), theme().ink, 30);
  EXPECT_GT(text, 10);
  EXPECT_EQ(QFontInfo(field.font()).pointSize(), 14);
}

INSTANTIATE_TEST_SUITE_P(Appearances, ControlsTest,
                         ::testing::Values(Appearance::light, Appearance::dark),
                         [](const auto& info) {
                           // Becomes the end of the test's name, as in
                           // SmallControlsKeepTheirSizes/Dark.
                           return info.param == Appearance::dark ? "Dark" : "Light";
                         });

}  // namespace
}  // namespace varnex
