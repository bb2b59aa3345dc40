// The app's controls on the offscreen platform, through the style the application installs: the
// scroll bars' width, no arrow buttons, a handle as long as the share on show and where the view
// is, a click in the track taking the view there, the track and handle in each appearance's
// colours; a pop-up choice as a field-coloured box edged in the line colour.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyleOptionSlider>
#include <memory>

#include "VarnexKessa/shell/AppStyle.h"
#include "VarnexKessa/shell/Theme.h"
#include "tests/VarnexKessa/shell/OffscreenApp.h"

namespace varnex {
namespace {

class AppStyleTest : public ::testing::TestWithParam<Appearance> {
 protected:
  void SetUp() override {
    testing::offscreenApp();
    AppStyle::install();
    Theme::setAppearance(GetParam());
    area_ = std::make_unique<QScrollArea>();
    area_->setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget;
    content->setFixedSize(180, 1000);
    area_->setWidget(content);
    area_->resize(200, 200);
    area_->show();
    QApplication::processEvents();
  }
  void TearDown() override {
    area_.reset();
    Theme::setAppearance(Appearance::light);
  }

  QRect part(QStyle::SubControl control) const {
    QScrollBar* bar = area_->verticalScrollBar();
    QStyleOptionSlider option;
    option.initFrom(bar);
    option.orientation = bar->orientation();
    option.minimum = bar->minimum();
    option.maximum = bar->maximum();
    option.sliderPosition = bar->sliderPosition();
    option.sliderValue = bar->value();
    option.pageStep = bar->pageStep();
    option.singleStep = bar->singleStep();
    return bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, control, bar);
  }

  std::unique_ptr<QScrollArea> area_;
};

TEST_P(AppStyleTest, AThinBarWithoutArrowsWhoseHandleShowsTheShareAndThePlace) {
  QScrollBar* bar = area_->verticalScrollBar();
  ASSERT_TRUE(bar->isVisible());
  EXPECT_EQ(bar->width(), AppStyle::kExtent);
  EXPECT_EQ(bar->height(), 200);
  for (QStyle::SubControl arrow : {QStyle::SC_ScrollBarAddLine, QStyle::SC_ScrollBarSubLine,
                                   QStyle::SC_ScrollBarFirst, QStyle::SC_ScrollBarLast})
    EXPECT_TRUE(part(arrow).isEmpty()) << arrow;
  // 200 of 1000 on show: a fifth of the track, at its top.
  EXPECT_NEAR(part(QStyle::SC_ScrollBarSlider).height(), 40, 1);
  EXPECT_EQ(part(QStyle::SC_ScrollBarSlider).top(), 0);

  // A click low in the track takes the view there at once.
  const QPointF at(5, 190);
  for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
    QMouseEvent click(type, at, bar->mapToGlobal(at), Qt::LeftButton,
                      type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, {});
    QApplication::sendEvent(bar, &click);
  }
  EXPECT_EQ(bar->value(), bar->maximum());
  EXPECT_EQ(part(QStyle::SC_ScrollBarSlider).bottom(), 199);

  // Drawn in the theme: the track in the panel colour, the handle a rounded bar of the muted
  // colour over it.
  const Palette& colours = Theme::current();
  const QImage drawn = bar->grab().toImage();
  EXPECT_EQ(drawn.pixelColor(5, 20), colours.panel);
  const QColor handle = drawn.pixelColor(5, 180);
  EXPECT_NE(handle, colours.panel);
  const auto between = [](int value, int a, int b) {
    return value >= std::min(a, b) && value <= std::max(a, b);
  };
  EXPECT_TRUE(between(handle.red(), colours.panel.red(), colours.muted.red()));
  EXPECT_EQ(drawn.pixelColor(0, 180), colours.panel) << "inset from the bar's edge";
}

TEST_P(AppStyleTest, APopUpChoiceIsAFieldColouredBoxEdgedInTheLineColour) {
  QComboBox choice;
  choice.addItems({"Automatic", "1 GB"});
  choice.setFixedSize(150, 28);
  choice.show();
  QApplication::processEvents();
  const Palette& colours = Theme::current();
  const QImage drawn = choice.grab().toImage();
  EXPECT_EQ(drawn.pixelColor(75, 0), colours.line) << "the top edge";
  EXPECT_EQ(drawn.pixelColor(75, 27), colours.line) << "the bottom edge";
  EXPECT_EQ(drawn.pixelColor(0, 14), colours.line) << "the left edge";
  // Inside, left of the text and between the text and the chevron: the field colour.
  EXPECT_EQ(drawn.pixelColor(3, 14), colours.input);
  EXPECT_EQ(drawn.pixelColor(110, 5), colours.input);
  // The chevron, near the right end, in the muted colour.
  bool chevron = false;
  for (int x = 118; x < 148 && !chevron; ++x)
    for (int y = 6; y < 22 && !chevron; ++y) chevron = drawn.pixelColor(x, y) == colours.muted;
  EXPECT_TRUE(chevron);
}

INSTANTIATE_TEST_SUITE_P(Appearances, AppStyleTest,
                         ::testing::Values(Appearance::light, Appearance::dark));

}  // namespace
}  // namespace varnex
