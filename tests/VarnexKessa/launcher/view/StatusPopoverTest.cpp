// The status panel as a user meets it: its first line (mark, title, account line, badge) inside
// the panel's width at the app's font, a long e-mail shortened with an ellipsis and the badge
// whole; and, while it is open, Escape closing it and the global hot key doing what it does.
#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QLabel>

#include "tests/VarnexKessa/launcher/view/ViewFixture.h"

namespace varnex::testing {
namespace {

// A key pressed while `widget` has the keyboard.
void press(QWidget& widget, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  QKeyEvent event(QEvent::KeyPress, key, modifiers);
  QApplication::sendEvent(&widget, &event);
}

class StatusPopoverTest : public ViewFixture {
 protected:
  void SetUp() override {
    ViewFixture::SetUp();
    if (IsSkipped()) return;
    build(rows(0));
  }
  void signIn(const std::string& email) {
    model_->session.client.set(services_.clients(ClientRequest{.endpoint = endpoint(),
                                                               .token = kToken,
                                                               .binding = std::nullopt,
                                                               .policyFile = model_->policyURL(),
                                                               .supportFolder = support_}));
    model_->session.accountEmail.set(email);
  }
  // Saved changes wait: the badge reads "Saved on this computer", its longest calm text.
  void saveAChange() {
    kessa::JournalInspection inspection;
    inspection.pending = 1;
    kessa::SavedDriveChanges drive;
    drive.id = "d1";
    drive.inspection = inspection;
    model_->saved.savedChanges.set({drive});
  }
  // The widgets of the panel's header: the mark, the title, the account line and the badge.
  static std::vector<QWidget*> firstLine(const StatusPopover& popover) {
    const QWidget* open = nullptr;
    for (QWidget* child : popover.findChildren<QWidget*>())
      if (child->accessibleName() == "Open Varnex Kessa" && child->isVisible()) open = child;
    EXPECT_NE(open, nullptr);
    std::vector<QWidget*> line;
    for (QWidget* child : popover.findChildren<QWidget*>())
      if (open && child->isVisible() && child->parentWidget() == open->parentWidget() &&
          child->y() < open->y())
        line.push_back(child);
    return line;
  }
};

TEST_F(StatusPopoverTest, TheFirstLineFitsItsWidthAtTheAppsFont) {
  struct Case {
    std::string email;
    bool saved;
    bool shortened;  // the account line ends in an ellipsis
  };
  const Case cases[] = {
      {"ana@example.com", false, false},
      {"ana@example.com", true, false},
      {"a.very.long.name.of.someone@departments.example-company.com", false, true},
      {"a.very.long.name.of.someone@departments.example-company.com", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.email + (c.saved ? " saved" : ""));
    signIn(c.email);
    if (c.saved) saveAChange();
    StatusPopover popover(*model_, imports_, {});
    popover.show();
    settleQt();
    ASSERT_EQ(popover.width(), StatusPopover::kWidth);
    const std::vector<QWidget*> line = firstLine(popover);
    ASSERT_GE(line.size(), 4u);  // mark, title, account line, badge
    bool sawEmail = false;
    for (QWidget* part : line) {
      const QRect box(part->mapTo(&popover, QPoint(0, 0)), part->size());
      EXPECT_GE(box.left(), 18);
      EXPECT_LE(box.right(), StatusPopover::kWidth - 18) << part->metaObject()->className();
      if (auto* label = qobject_cast<QLabel*>(part)) {
        EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->width())
            << label->text().toStdString();
        if (label->accessibleName().toStdString() == c.email) {
          sawEmail = true;
          EXPECT_EQ(label->text().endsWith(QChar(0x2026)), c.shortened);
          if (c.shortened) {
            EXPECT_EQ(label->toolTip().toStdString(), c.email);
          }
        }
      }
    }
    EXPECT_TRUE(sawEmail);
    model_->saved.savedChanges.set({});
  }
}

TEST_F(StatusPopoverTest, EscapeClosesItAndTheHotKeySearchesWhileItIsOpen) {
  int searched = 0;
  StatusPopover::Actions actions;
  actions.search = [&] { ++searched; };
  StatusPopover popover(*model_, imports_, actions);
  popover.show();
  settleQt();
  EXPECT_TRUE(popover.hasFocus() || popover.isAncestorOf(QApplication::focusWidget()));

  press(popover, Qt::Key_Space, Qt::MetaModifier | Qt::ShiftModifier);
  EXPECT_EQ(searched, 1);
  press(popover, Qt::Key_Space);  // Space alone is no hot key
  EXPECT_EQ(searched, 1);
  EXPECT_TRUE(popover.isVisible());

  press(popover, Qt::Key_Escape);
  EXPECT_FALSE(popover.isVisible());
  EXPECT_EQ(searched, 1);
}

// A failed check of the saved changes is shown by the open panel as it happens, and goes once a
// check succeeds: the panel follows what the changes amount to, not only their list.
TEST_F(StatusPopoverTest, AFailedCheckOfSavedChangesIsShownWhileItIsOpen) {
  signIn("ana@example.com");
  StatusPopover popover(*model_, imports_, {});
  popover.show();
  settleQt();
  const auto shown = [&popover](const char* name) {
    for (QWidget* child : popover.findChildren<QWidget*>())
      if (child->isVisible() && child->accessibleName() == name) return true;
    return false;
  };
  EXPECT_FALSE(shown("Needs attention"));
  EXPECT_FALSE(shown("Review saved changes"));

  model_->saved.savedChangesIssue.set("Could not check changes saved on this computer.");
  settleQt();
  EXPECT_TRUE(shown("Needs attention"));
  EXPECT_TRUE(shown("Review saved changes"));

  model_->saved.savedChangesIssue.set(std::nullopt);
  settleQt();
  EXPECT_FALSE(shown("Needs attention"));
  EXPECT_FALSE(shown("Review saved changes"));
}

}  // namespace
}  // namespace varnex::testing
