// The workspace placeholder offscreen over the model's fixture: one row per drive with its mount
// state, Mount for a drive not mounted, Open for a mounted one (in the file manager), Settings
// requesting the settings window.
#include <gtest/gtest.h>

#include "VarnexKessa/WorkspacePlaceholder.h"
#include "VarnexKessa/shell/FlatButton.h"
#include "tests/VarnexKessa/model/ModelFixture.h"
#include "tests/VarnexKessa/shell/OffscreenApp.h"

namespace varnex::testing {
namespace {

class WorkspacePlaceholderTest : public ModelFixture {
 protected:
  WorkspacePlaceholderTest() { offscreenApp(); }
};

TEST_F(WorkspacePlaceholderTest, RowsFollowTheMountsAndTheirButtonsAct) {
  auto model = makeModel();
  connect(*model);  // the first drive of the catalog is mounted
  tick(*model);     // and the polling loop has found it
  WorkspacePlaceholder view(*model);
  ASSERT_EQ(view.rows().size(), 2u);
  const std::string mounted = driveIds_[0];
  const std::string other = driveIds_[1];
  EXPECT_EQ(view.rows()[0].drive, mounted);
  EXPECT_EQ(view.rows()[0].text->text().toStdString(), driveNames_[mounted] + " · Mounted");
  EXPECT_FALSE(view.rows()[0].mount->isEnabled());
  EXPECT_TRUE(view.rows()[0].open->isEnabled());
  EXPECT_EQ(view.rows()[1].text->text().toStdString(), driveNames_[other] + " · Not mounted");
  EXPECT_TRUE(view.rows()[1].mount->isEnabled());
  EXPECT_FALSE(view.rows()[1].open->isEnabled());

  view.rows()[0].open->click();
  ASSERT_EQ(desktop_.calls.size(), 1u);
  EXPECT_EQ(desktop_.calls[0], "open " + *model->catalog.mountPath(mounted));

  view.rows()[1].mount->click();  // the rows are made again under the click
  EXPECT_EQ(model->catalog.mountStatus(other), ModelCatalog::kMounting);
  EXPECT_FALSE(view.rows()[1].mount->isEnabled());
  waitForMounts(*model);
  tick(*model);
  EXPECT_EQ(view.rows()[1].text->text().toStdString(), driveNames_[other] + " · Mounted");
  EXPECT_TRUE(view.rows()[1].open->isEnabled());

  EXPECT_FALSE(model->surfaces.showSettings.get());
  view.settingsButton().click();
  EXPECT_TRUE(model->surfaces.showSettings.get());
  EXPECT_FALSE(view.errorLabel().isVisibleTo(&view));
}

}  // namespace
}  // namespace varnex::testing
