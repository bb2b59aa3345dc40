// A scroll area's children as a reader sees them, asked for by indexes from before a scroll bar
// hid: none past the list, and the shown ones in order.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QScrollArea>
#include <QScrollBar>

#include "VarnexKessa/shell/ScrollAreaAccessibility.h"
#include "tests/VarnexKessa/shell/OffscreenApp.h"

namespace varnex {
namespace {

TEST(ScrollAreaAccessibilityTest, AnIndexFromBeforeAScrollBarHidNamesNoChild) {
  testing::offscreenApp();
  ScrollAreaAccessibility::install();
  QScrollArea area;
  area.resize(200, 200);
  auto* content = new QWidget;
  content->setFixedSize(100, 1000);
  area.setWidget(content);
  area.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  area.show();

  QAccessibleInterface* face = QAccessible::queryAccessibleInterface(&area);
  ASSERT_NE(face, nullptr);
  ASSERT_EQ(face->childCount(), 2);
  EXPECT_EQ(face->child(0)->object(), area.viewport());
  EXPECT_EQ(face->child(1)->object(), area.verticalScrollBar()->parentWidget());
  EXPECT_EQ(face->indexOfChild(face->child(1)), 1);

  area.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  EXPECT_EQ(face->childCount(), 1);
  for (int index : {1, 2, 3, -1}) EXPECT_EQ(face->child(index), nullptr) << index;
  EXPECT_EQ(face->child(0)->object(), area.viewport());
}

}  // namespace
}  // namespace varnex
