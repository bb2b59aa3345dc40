// The status panel over a connected model: the account line, the drive rows with their mount
// line and eject button, the list's height by drive count, the rates and totals, the review and
// setup rows, and the appearance rule.
#include <gtest/gtest.h>

#include "VarnexKessa/launcher/StatusPanelPresenter.h"
#include "tests/VarnexKessa/model/ModelFixture.h"

namespace varnex {
namespace {

TEST(StatusPanelTextsTest, RatesTotalsHeightsAndAppearance) {
  EXPECT_EQ(StatusPanelPresenter::rateText(-5), "\u2014");
  EXPECT_EQ(StatusPanelPresenter::rateText(0), "\u2014");
  EXPECT_EQ(StatusPanelPresenter::rateText(1024), "\u2014");
  EXPECT_EQ(StatusPanelPresenter::rateText(1025), "1.0 kB/s");
  EXPECT_EQ(StatusPanelPresenter::rateText(2'500'000), "2.5 MB/s");
  EXPECT_EQ(StatusPanelPresenter::totalText(0), "0 bytes this session");
  EXPECT_EQ(StatusPanelPresenter::driveListHeight(0), 0);
  EXPECT_EQ(StatusPanelPresenter::driveListHeight(1), 59);
  EXPECT_EQ(StatusPanelPresenter::driveListHeight(2), 125);
  EXPECT_EQ(StatusPanelPresenter::driveListHeight(5), 125);
  EXPECT_EQ(StatusPanelPresenter::schemeOf("System"), PanelScheme::system);
  EXPECT_EQ(StatusPanelPresenter::schemeOf("Dark"), PanelScheme::dark);
  EXPECT_EQ(StatusPanelPresenter::schemeOf("Light"), PanelScheme::light);
  EXPECT_EQ(StatusPanelPresenter::schemeOf("dark"), PanelScheme::light);
}

class StatusPanelPresenterTest : public testing::ModelFixture {};

TEST_F(StatusPanelPresenterTest, SignedOutThenConnectedWithAMountedDrive) {
  const auto model = makeModel();
  StatusPanelPresenter presenter(*model, imports_);
  StatusPanelState state = presenter.state();
  EXPECT_EQ(state.accountLine, "Not signed in");
  EXPECT_EQ(state.badge.title(), "Offline");
  EXPECT_TRUE(state.drives.empty());
  EXPECT_EQ(state.driveListHeight, 0);
  EXPECT_EQ(state.download.rate, "\u2014");
  EXPECT_EQ(state.upload.total, "0 bytes this session");

  connect(*model);
  state = presenter.state();
  EXPECT_EQ(state.accountLine, "Your cloud workspace");
  EXPECT_EQ(state.badge.title(), "Connected");
  ASSERT_EQ(state.drives.size(), 2u);
  EXPECT_EQ(state.driveListHeight, 125);
  ASSERT_TRUE(model->catalog.isMounted(model->catalog.selectedDrive.get()));
  for (const StatusPanelState::DriveRow& row : state.drives) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.openLabel, "Open " + row.name + " in File Manager");
    EXPECT_EQ(row.ejectable, model->catalog.isMounted(row.id));
    // A mounted drive shows where it is mounted, the others their status.
    EXPECT_EQ(row.mountLine,
              model->catalog.mountPath(row.id).value_or(model->catalog.mountStatus(row.id)));
  }
  // The mount line of a mounted drive is its mount point.
  for (const StatusPanelState::DriveRow& row : state.drives) {
    if (row.ejectable) {
      EXPECT_EQ(row.mountLine, *model->catalog.mountPath(row.id));
    }
  }
  EXPECT_FALSE(state.showsReview);

  bool opened = false;
  presenter.reviewSavedChanges([&] { opened = true; });
  EXPECT_TRUE(opened);
  EXPECT_TRUE(model->surfaces.showSavedChanges.get());
  unmountAll();
}

}  // namespace
}  // namespace varnex
