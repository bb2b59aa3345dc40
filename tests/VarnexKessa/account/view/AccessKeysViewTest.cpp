// The access keys sheet offscreen over the model's fixture and the service double: keys listed,
// created with the bodies the double records, the token copied (read back from the clipboard with
// the password hint) and never drawn, "Copied" reset by a second creation, keys revoked; failures
// kept; "Create key" without a selected drive.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QMimeData>

#include "VarnexKessa/account/view/AccessKeysView.h"
#include "VarnexKessa/shell/FlatButton.h"
#include "VarnexKessa/shell/FlatField.h"
#include "tests/VarnexKessa/model/ModelFixture.h"
#include "tests/VarnexKessa/shell/OffscreenApp.h"

namespace varnex::testing {
namespace {

using kessa::testing::Fault;
using kessa::testing::FaultPlan;

class AccessKeysViewTest : public ModelFixture {
 protected:
  AccessKeysViewTest() { offscreenApp(); }

  std::unique_ptr<AccessKeysView> makeView(KessaModel& model) {
    auto view = std::make_unique<AccessKeysView>(model, [this] { ++dismissed_; });
    view->show();
    return view;
  }
  static void type(FlatField& field, const QString& text) {
    field.setText(text);
    emit field.textEdited(text);
  }
  // Every text the sheet draws.
  static std::vector<QString> drawnTexts(const QWidget& view) {
    std::vector<QString> texts;
    for (const QLabel* label : view.findChildren<QLabel*>()) texts.push_back(label->text());
    for (const QAbstractButton* button : view.findChildren<QAbstractButton*>()) {
      texts.push_back(button->text());
    }
    for (const QLineEdit* field : view.findChildren<QLineEdit*>()) texts.push_back(field->text());
    return texts;
  }
  // Presses "Create key" and waits for the reload that follows a success, with `rows` keys.
  void create(KessaModel& model, AccessKeysView& view, std::size_t rows) {
    // The button waits for the model: the sheet's opening listing may still be running.
    ASSERT_TRUE(runUntil([&] { return view.createButton().isEnabled(); }));
    const std::size_t before = service_->log().calls("keys").size();
    view.createButton().click();
    ASSERT_TRUE(runUntil([&] {
      return !model.surfaces.busy.get() && service_->log().calls("keys").size() > before &&
             view.revokeButtons().size() == rows;
    }));
  }
  QString copied() {
    const QMimeData* data = QApplication::clipboard()->mimeData();
    return data ? data->text() : QString();
  }

  int dismissed_ = 0;
};

TEST_F(AccessKeysViewTest, KeysAreCreatedCopiedAndRevoked) {
  auto model = makeModel();
  connect(*model);
  const std::string selected = model->catalog.selectedDrive.get();
  auto view = makeView(*model);
  ASSERT_TRUE(runUntil([&] { return service_->log().calls("keys").size() == 1; }));
  EXPECT_TRUE(view->revokeButtons().empty());
  EXPECT_EQ(view->descriptionLabel().text().toStdString(),
            "Give an access key to a person, device, or agent. New keys can access only " +
                driveNames_[selected] + ".");
  EXPECT_FALSE(view->tokenRow().isVisibleTo(view.get()));
  EXPECT_EQ(view->scopePicker().currentText(), "Read only");

  type(view->labelField(), "  build agent ");
  view->scopePicker().setCurrentIndex(1);
  create(*model, *view, 1);
  const auto created = service_->log().calls("create_key");
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(created[0].json(), (kessa::Json{{"action", "create_key"},
                                            {"label", "  build agent "},
                                            {"scope", "write"},
                                            {"drives", kessa::Json::array({selected})}}));
  ASSERT_EQ(view->revokeButtons().size(), 1u);
  ASSERT_TRUE(view->tokenRow().isVisibleTo(view.get()));
  EXPECT_EQ(view->copyButton().text(), "Copy key");

  view->copyButton().click();
  const QString first = copied();
  EXPECT_TRUE(first.startsWith("key_")) << first.toStdString();
  EXPECT_EQ(QApplication::clipboard()->mimeData()->data(AccessKeysView::kSecretHintFormat),
            "secret");
  EXPECT_EQ(view->copyButton().text(), "Copied");
  for (const QString& text : drawnTexts(*view))
    EXPECT_FALSE(text.contains(first)) << text.toStdString();

  // A second key: "Copy key" again, and a new token.
  type(view->labelField(), "phone");
  create(*model, *view, 2);
  EXPECT_EQ(view->copyButton().text(), "Copy key");
  view->copyButton().click();
  EXPECT_NE(copied(), first);
  EXPECT_TRUE(copied().startsWith("key_"));

  // Revoking the first row leaves one key at the service and in the list.
  const std::size_t lists = service_->log().calls("keys").size();
  view->revokeButtons()[0]->click();
  ASSERT_TRUE(runUntil(
      [&] { return !model->surfaces.busy.get() && service_->log().calls("keys").size() > lists; }));
  ASSERT_TRUE(runUntil([&] { return view->revokeButtons().size() == 1; }));
  ASSERT_EQ(service_->log().calls("revoke_key").size(), 1u);
  EXPECT_FALSE(view->errorLabel().isVisibleTo(view.get()));

  view->doneButton().click();
  EXPECT_EQ(dismissed_, 1);
}

// A refused creation shows its text and no token; a later success keeps the text and shows the
// token; a refused revocation keeps the row.
TEST_F(AccessKeysViewTest, FailuresStayInTheSheet) {
  auto model = makeModel();
  connect(*model);
  auto view = makeView(*model);
  ASSERT_TRUE(runUntil([&] { return service_->log().calls("keys").size() == 1; }));
  service_->inject(FaultPlan::procedure("create_key"), Fault::error(403, "Keys are turned off."));
  type(view->labelField(), "agent");
  ASSERT_TRUE(runUntil([&] { return view->createButton().isEnabled(); }));
  view->createButton().click();
  ASSERT_TRUE(runUntil(
      [&] { return !model->surfaces.busy.get() && view->errorLabel().isVisibleTo(view.get()); }));
  EXPECT_EQ(view->errorLabel().text(), "Keys are turned off.");
  EXPECT_FALSE(view->tokenRow().isVisibleTo(view.get()));
  EXPECT_EQ(service_->log().calls("keys").size(), 1u);  // no reload after a failure

  create(*model, *view, 1);
  EXPECT_TRUE(view->tokenRow().isVisibleTo(view.get()));
  EXPECT_EQ(view->errorLabel().text(), "Keys are turned off.");

  service_->inject(FaultPlan::procedure("revoke_key"), Fault::error(500, "Try again later."));
  view->revokeButtons()[0]->click();
  ASSERT_TRUE(runUntil([&] {
    return !model->surfaces.busy.get() && view->errorLabel().text() == "Try again later.";
  }));
  EXPECT_EQ(view->revokeButtons().size(), 1u);
}

// Without a selected drive "Create key" does not act and the text names no drive; busy disables
// every Revoke and "Create key".
TEST_F(AccessKeysViewTest, NoSelectedDriveAndBusyDisableTheButtons) {
  auto model = makeModel();
  connect(*model);
  auto view = makeView(*model);
  type(view->labelField(), "agent");
  ASSERT_TRUE(view->createButton().isEnabled());
  create(*model, *view, 1);
  model->surfaces.busy.set(true);
  EXPECT_FALSE(view->createButton().isEnabled());
  EXPECT_FALSE(view->revokeButtons()[0]->isEnabled());
  model->surfaces.busy.set(false);
  EXPECT_TRUE(view->revokeButtons()[0]->isEnabled());

  model->catalog.selectedDrive.set("");
  EXPECT_FALSE(view->createButton().isEnabled());
  EXPECT_TRUE(view->descriptionLabel().text().endsWith("only this account."));
  type(view->labelField(), " \t ");
  model->catalog.selectedDrive.set(model->catalog.drives.get().front().id);
  EXPECT_FALSE(view->createButton().isEnabled());
}

}  // namespace
}  // namespace varnex::testing
