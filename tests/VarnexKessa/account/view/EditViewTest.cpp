// The new-drive and fork sheet offscreen over the model's fixture and the service double: the
// bodies the double records, a refused name kept in the sheet and a retry that succeeds, and
// when "Create" does not act.
#include <gtest/gtest.h>

#include "VarnexKessa/account/view/EditView.h"
#include "VarnexKessa/shell/FlatButton.h"
#include "VarnexKessa/shell/FlatField.h"
#include "tests/VarnexKessa/model/ModelFixture.h"
#include "tests/VarnexKessa/shell/OffscreenApp.h"

namespace varnex::testing {
namespace {

using kessa::testing::Fault;
using kessa::testing::FaultPlan;

class EditViewTest : public ModelFixture {
 protected:
  EditViewTest() { offscreenApp(); }

  std::unique_ptr<EditView> makeView(EditIntent intent, KessaModel& model) {
    return std::make_unique<EditView>(intent, model, [this] { ++dismissed_; });
  }
  static void type(FlatField& field, const QString& text) {
    field.setText(text);
    emit field.textEdited(text);
  }
  bool hasDrive(const KessaModel& model, const std::string& name) {
    for (const kessa::Drive& drive : model.catalog.drives.get()) {
      if (drive.name == name) return true;
    }
    return false;
  }

  int dismissed_ = 0;
};

// Both intents send "name" trimmed and "drive" the selection; the new drive is in the reloaded
// list and the sheet closes.
TEST_F(EditViewTest, CreateSendsTheTrimmedNameAndTheSelectedDrive) {
  auto model = makeModel();
  connect(*model);
  const std::string selected = model->catalog.selectedDrive.get();
  ASSERT_FALSE(selected.empty());
  const struct {
    EditIntent intent;
    const char* action;
    const char* title;
  } cases[] = {{EditIntent::drive, "create_drive", "New drive"},
               {EditIntent::fork, "fork", "Fork drive"}};
  for (const auto& c : cases) {
    dismissed_ = 0;
    auto view = makeView(c.intent, *model);
    type(view->nameField(), QString("  Plans ") + c.action + "\n");
    ASSERT_TRUE(view->createButton().isEnabled()) << c.action;
    view->createButton().click();
    ASSERT_TRUE(runUntil([&] { return dismissed_ == 1 && !model->surfaces.busy.get(); }))
        << c.action;
    const auto calls = service_->log().calls(c.action);
    ASSERT_EQ(calls.size(), 1u) << c.action;
    EXPECT_EQ(calls[0].json(), (kessa::Json{{"action", c.action},
                                            {"name", std::string("Plans ") + c.action},
                                            {"drive", selected}}));
    EXPECT_TRUE(hasDrive(*model, std::string("Plans ") + c.action));
    EXPECT_EQ(model->catalog.selectedDrive.get(), selected);  // neither selected nor mounted
  }
}

// A refusal stays in the sheet with the name; pressing Return retries with the current name
// and the success closes the sheet. The model's own error stays empty.
TEST_F(EditViewTest, AFailureIsKeptAndARetrySucceeds) {
  auto model = makeModel();
  connect(*model);
  service_->inject(FaultPlan::procedure("create_drive"), Fault::error(409, "That name is taken."));
  auto view = makeView(EditIntent::drive, *model);
  EXPECT_FALSE(view->errorLabel().isVisibleTo(view.get()));
  type(view->nameField(), "Archive");
  view->createButton().click();
  ASSERT_TRUE(runUntil([&] { return view->errorLabel().isVisibleTo(view.get()); }));
  ASSERT_TRUE(runUntil([&] { return !model->surfaces.busy.get(); }));
  EXPECT_EQ(view->errorLabel().text(), "That name is taken.");
  EXPECT_EQ(view->nameField().text(), "Archive");
  EXPECT_EQ(dismissed_, 0);
  EXPECT_FALSE(model->surfaces.error.get());

  type(view->nameField(), "Archive 2");
  emit view->nameField().returnPressed();
  ASSERT_TRUE(runUntil([&] { return dismissed_ == 1 && !model->surfaces.busy.get(); }));
  EXPECT_EQ(service_->log().calls("create_drive").size(), 2u);
  EXPECT_TRUE(hasDrive(*model, "Archive 2"));
}

// "Create" does not act for a blank name, while busy, or for a fork without a selected drive;
// without a connection it closes the sheet and sends nothing.
TEST_F(EditViewTest, WhenCreateDoesNotActAndWithoutAConnection) {
  auto model = makeModel();
  auto fork = makeView(EditIntent::fork, *model);
  auto drive = makeView(EditIntent::drive, *model);
  for (EditView* view : {fork.get(), drive.get()}) {
    type(view->nameField(), " \t\n ");
    EXPECT_FALSE(view->createButton().isEnabled());
    type(view->nameField(), "Plans");
  }
  ASSERT_TRUE(model->catalog.selectedDrive.get().empty());
  EXPECT_FALSE(fork->createButton().isEnabled());
  emit fork->nameField().returnPressed();
  EXPECT_FALSE(model->surfaces.busy.get());
  model->surfaces.busy.set(true);
  EXPECT_FALSE(drive->createButton().isEnabled());
  model->surfaces.busy.set(false);
  ASSERT_TRUE(drive->createButton().isEnabled());
  drive->createButton().click();
  ASSERT_TRUE(runUntil([&] { return dismissed_ == 1 && !model->surfaces.busy.get(); }));
  EXPECT_TRUE(service_->log().calls("create_drive").empty());
  drive->cancelButton().click();
  EXPECT_EQ(dismissed_, 2);
}

}  // namespace
}  // namespace varnex::testing
