// The banner cards on the offscreen platform over the real model: their places, fills and
// buttons.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>

#include "VarnexKessa/browser/view/BannerView.h"
#include "VarnexKessa/shell/Theme.h"
#include "tests/VarnexKessa/browser/BrowserFixture.h"
#include "tests/VarnexKessa/browser/view/BrowserViewFixture.h"

namespace varnex {
namespace {

class BannerViewTest : public testing::BrowserFixture {
 protected:
  void SetUp() override {
    BrowserFixture::SetUp();
    // A skip in the base SetUp only returns from that function, so this one has to stop by itself.
    if (IsSkipped()) return;
    testing::browserApp();
    // Holds the mount open until complete() is called, which leaves time to see the spinner.
    mountsAtOnce = false;
    open(false);
    model_->catalog.selectedDrive.set(drive_);
    top_ = std::make_unique<QWidget>();
    saved_ = std::make_unique<QWidget>();
    for (QWidget* place : {top_.get(), saved_.get()}) new QVBoxLayout(place);
  }
  void TearDown() override {
    saved_.reset();
    top_.reset();
  }
  std::unique_ptr<QWidget> top_;
  std::unique_ptr<QWidget> saved_;
};

TEST_F(BannerViewTest, CardsTakeTheirPlacesFillsAndButtons) {
  model_->catalog.mountAvailable.set(true);
  BrowserBanners banners(*model_, *top_, *saved_);
  std::vector<BannerView*> shown = banners.shown();
  ASSERT_EQ(shown.size(), 1u);
  BannerView* mount = shown[0];
  EXPECT_EQ(mount->title().text(), "Not mounted");
  // The light fill is spelled out, orange at 8% opacity, so that case isn't checked against the
  // view's own function.
  QColor orange("#FF9500");
  orange.setAlphaF(0.08F);
  EXPECT_EQ(mount->fill(),
            Theme::appearance() == Appearance::dark ? BannerView::actionFill(true) : orange);
  EXPECT_TRUE(saved_->isHidden());
  ASSERT_NE(mount->button(), nullptr);
  EXPECT_EQ(mount->button()->text(), "Mount");
  mount->button()->click();
  ASSERT_NE(standIn_, nullptr);
  EXPECT_EQ(standIn_->starts, 1);
  shown = banners.shown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_TRUE(shown[0]->spinnerShown());
  EXPECT_EQ(shown[0]->button(), nullptr);

  standIn_->complete();
  model_->catalog.mountStates.set({{drive_, ModelCatalog::kMounted}});
  shown = banners.shown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0]->fill(), Theme::current().input);
  EXPECT_EQ(shown[0]->title().text(), "Mounted on this computer");

  // The saved-changes card is one button in its own place.
  model_->saved.savedChangesIssue.set("The journal could not be read.");
  shown = banners.shown();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_FALSE(saved_->isHidden());
  BannerView* saved = shown[1];
  EXPECT_EQ(saved->banner().kind, Banner::Kind::savedChanges);
  // A known size puts the click at (300, 20) inside the card.
  saved->resize(600, 44);
  QTest::mouseClick(saved, Qt::LeftButton, Qt::NoModifier, QPoint(300, 20));
  EXPECT_TRUE(model_->surfaces.showSavedChanges.get());
}

}  // namespace
}  // namespace varnex
