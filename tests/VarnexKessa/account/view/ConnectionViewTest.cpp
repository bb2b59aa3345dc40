// The connection sheet offscreen over the model's fixture: the connect button follows the key,
// the model's busy state and the mounted drives; Return acts only while it is enabled; a pasted
// key connects without its line end and is stored; a refused key is said so, and the fields keep
// their height beside the error.
#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QLayout>

#include "VarnexKessa/account/view/ConnectionView.h"
#include "VarnexKessa/shell/FlatButton.h"
#include "VarnexKessa/shell/FlatField.h"
#include "tests/VarnexKessa/model/ModelFixture.h"
#include "tests/VarnexKessa/shell/OffscreenApp.h"

namespace varnex::testing {
namespace {

class ConnectionViewTest : public ModelFixture {
 protected:
  // Qt needs an application object before a widget is built, so it is requested here, ahead of
  // each test body.
  ConnectionViewTest() { offscreenApp(); }

  std::unique_ptr<ConnectionView> makeView(KessaModel& model) {
    return std::make_unique<ConnectionView>(model, [this] { ++dismissed_; });
  }
  // Replaces the whole content, including an address the sheet filled in itself. The signal
  // carries what the field holds after the insertion, which need not equal the argument.
  static void type(FlatField& field, const QString& text) {
    field.setFocus();
    field.selectAll();
    field.del();
    field.insert(text);
    emit field.textEdited(field.text());
  }

  // sendEvent delivers before it returns, so the event can live on the stack and its direct
  // effects can be checked on the next line.
  static void pressReturn(FlatField& field) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(&field, &press);
  }

  int dismissed_ = 0;
};

TEST_F(ConnectionViewTest, ABlankKeyDisablesConnectAndReturnDoesNothing) {
  auto model = makeModel();
  auto view = makeView(*model);
  EXPECT_EQ(view->endpointField().text().toStdString(), ConnectionPresenter::kDevelopmentEndpoint);
  EXPECT_EQ(view->width(), ConnectionView::kWidth);
  type(view->endpointField(), QString::fromStdString(endpoint()));
  type(view->tokenField(), " \n\t ");
  EXPECT_FALSE(view->connectButton().isEnabled());
  // The key press goes to the field, not to the disabled button, so the sheet itself has to refuse
  // it. An idle model without a client shows that no attempt began.
  pressReturn(view->tokenField());
  EXPECT_FALSE(model->surfaces.busy.get());
  EXPECT_FALSE(model->session.client.get());
  view->cancelButton().click();
  EXPECT_EQ(dismissed_, 1);
}

TEST_F(ConnectionViewTest, APastedKeyConnectsWithoutItsLineEndAndIsStored) {
  auto model = makeModel();
  auto view = makeView(*model);
  type(view->endpointField(), QString::fromStdString(endpoint()));
  type(view->tokenField(), QString(kToken) + "\n");
  ASSERT_TRUE(view->connectButton().isEnabled());
  EXPECT_EQ(view->connectButton().text(), "Connect");
  pressReturn(view->tokenField());
  // Both conditions are needed: a client alone could be seen while the connection work is still
  // running.
  ASSERT_TRUE(runUntil([&] { return model->session.client.get() && !model->surfaces.busy.get(); }));
  waitForMounts(*model);
  EXPECT_EQ(model->session.token(), kToken);
  // A new Credentials over the same secrets reads back what was stored, independently of the token
  // the model holds in memory.
  const std::optional<Credentials::Connection> stored = Credentials(secrets_).load(endpoint());
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->token, kToken);

  // A mounted drive: the hint shows and Connect stays disabled with a key typed.
  ASSERT_TRUE(model->catalog.hasMountedDrive());
  // This second sheet is built on the connected model. A key is typed into it so that a blank key
  // cannot be why Connect is disabled; the mounted drive is the reason left.
  auto again = makeView(*model);
  EXPECT_EQ(again->endpointField().text().toStdString(), endpoint());  // the saved address
  type(again->tokenField(), kToken);
  EXPECT_TRUE(again->mountedHint().isVisibleTo(again.get()));
  EXPECT_EQ(again->mountedHint().text().toStdString(), ConnectionPresenter::kMountedHint);
  EXPECT_FALSE(again->connectButton().isEnabled());
}

TEST_F(ConnectionViewTest, TheModelsErrorShowsUnderTheFields) {
  auto model = makeModel();
  auto view = makeView(*model);
  // isVisibleTo asks whether the label would show if the sheet did. The sheet is never shown in
  // this test, so isVisible would be false even with an error.
  EXPECT_FALSE(view->errorLabel().isVisibleTo(view.get()));
  type(view->endpointField(), "ftp://example.com");
  // The key must not be blank: clicking a disabled button does nothing, and the wait below would
  // never see an error.
  type(view->tokenField(), "key");
  view->connectButton().click();
  ASSERT_TRUE(runUntil(
      [&] { return model->surfaces.error.get().has_value() && !model->surfaces.busy.get(); }));
  EXPECT_TRUE(view->errorLabel().isVisibleTo(view.get()));
  EXPECT_EQ(view->errorLabel().text().toStdString(), *model->surfaces.error.get());
  EXPECT_TRUE(view->errorLabel().wordWrap());
}

TEST_F(ConnectionViewTest, ARefusedKeyIsSaidSoAndTheFieldsKeepTheirHeight) {
  auto model = makeModel();
  auto view = makeView(*model);
  // Heights mean something only after the layout has run, so the sheet is shown and its events
  // processed before the baseline is taken.
  view->show();
  QApplication::processEvents();
  const int fieldHeight = view->tokenField().height();
  ASSERT_GE(fieldHeight, view->tokenField().sizeHint().height());
  EXPECT_EQ(view->endpointField().height(), fieldHeight);
  type(view->endpointField(), QString::fromStdString(endpoint()));
  type(view->tokenField(), "not-a-key-of-this-service");
  view->connectButton().click();
  ASSERT_TRUE(runUntil(
      [&] { return model->surfaces.error.get().has_value() && !model->surfaces.busy.get(); }));
  EXPECT_EQ(view->errorLabel().text().toStdString(), KessaModel::kKeyRefused);
  // Lets the layout react to the new error text; measured earlier, the heights could still be the
  // old ones and prove nothing.
  QApplication::processEvents();
  EXPECT_EQ(view->tokenField().height(), fieldHeight);
  EXPECT_EQ(view->endpointField().height(), fieldHeight);
  // The sheet must be at least as tall as its layout needs at this width, wrapped error included,
  // or the rows would have to share too little space.
  EXPECT_GE(view->height(), view->layout()->totalHeightForWidth(view->width()));
}

}  // namespace
}  // namespace varnex::testing
