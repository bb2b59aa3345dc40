// The sign-in panel offscreen over the model's fixture (the service double, a stand-in browser):
// the buttons follow signingIn, Cancel ends the wait without an error, a browser that does not
// open leaves the page's address to copy, the links fall back to the hosted address, and the
// model's error shows selectable.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>

#include "VarnexKessa/account/SignInPresenter.h"
#include "VarnexKessa/account/view/SignInView.h"
#include "VarnexKessa/shell/PillButton.h"
#include "VarnexKessa/shell/QuietButton.h"
#include "tests/VarnexKessa/model/ModelFixture.h"
#include "tests/VarnexKessa/shell/OffscreenApp.h"

namespace varnex::testing {
namespace {

// Drives a sign-in panel through its own widgets and checks both what it shows and what the model
// holds afterwards. Each test builds a model and then a view over it, and two lists record what
// leaves the panel: opened_ takes the page addresses given to browser_, links_ the addresses given
// to the link callback. A test that signs in sets the endpoint and browser_ before the click,
// turns the loop until browserSignIn_ waits, and cancels before it ends, so that no sign-in is
// left running when the view and the model go.
class SignInViewTest : public ModelFixture {
 protected:
  SignInViewTest() { offscreenApp(); }

  // The link callback holds this, so the view must not outlive the fixture; as a local of a test
  // body it goes first.
  std::unique_ptr<SignInView> makeView(KessaModel& model) {
    return std::make_unique<SignInView>(model, browserSignIn_,
                                        [this](const std::string& url) { links_.push_back(url); });
  }

  std::vector<std::string> opened_;
  std::vector<std::string> links_;
};

TEST_F(SignInViewTest, TheButtonsFollowTheSignInAndCancelShowsNothing) {
  auto model = makeModel();
  settings_.set(KessaModel::kEndpointKey, endpoint());
  browser_ = [this](const std::string& url) {
    opened_.push_back(url);
    return true;
  };
  auto view = makeView(*model);
  EXPECT_EQ(view->mainButton().text(), "Sign in with browser");
  EXPECT_TRUE(view->mainButton().isEnabled());
  EXPECT_FALSE(view->cancelButton().isVisibleTo(view.get()));

  view->mainButton().click();
  // Turns the loop until the sign-in has reached its wait, so that the checks below see a settled
  // state and not the moment just after the click.
  ASSERT_TRUE(runUntil([&] { return browserSignIn_.waiting(); }));
  EXPECT_EQ(view->mainButton().text(), "Waiting for browser\u2026");
  EXPECT_FALSE(view->mainButton().isEnabled());
  EXPECT_TRUE(view->cancelButton().isVisibleTo(view.get()));
  // The sign-in's own start recorded one address and this click adds the second, which makes the 2
  // below.
  view->openBrowserButton().click();
  EXPECT_EQ(opened_.size(), 2u);  // the page again

  view->cancelButton().click();
  // The model's flag is awaited before the widgets are read, as the buttons follow it.
  ASSERT_TRUE(runUntil([&] { return !model->session.signingIn.get(); }));
  EXPECT_EQ(view->mainButton().text(), "Sign in with browser");
  EXPECT_TRUE(view->mainButton().isEnabled());
  EXPECT_FALSE(view->cancelButton().isVisibleTo(view.get()));
  EXPECT_FALSE(view->errorLabel().isVisibleTo(view.get()));
  view->cancelButton().click();  // after the end: nothing
  EXPECT_FALSE(model->session.signingIn.get());
  EXPECT_FALSE(model->surfaces.error.get());
}

TEST_F(SignInViewTest, ABrowserThatDoesNotOpenLeavesTheAddressToCopyWhileTheSignInWaits) {
  auto model = makeModel();
  settings_.set(KessaModel::kEndpointKey, endpoint());
  browser_ = [this](const std::string& url) {
    opened_.push_back(url);
    return false;
  };
  auto view = makeView(*model);
  EXPECT_FALSE(view->manualPage().isVisibleTo(view.get()));
  view->mainButton().click();
  ASSERT_TRUE(runUntil([&] { return browserSignIn_.waiting(); }));
  // An ASSERT, because opened_[0] is read below and would be undefined on an empty list.
  ASSERT_EQ(opened_.size(), 1u);
  // Said at once, with the page's whole address; no error, the sign-in still waits.
  EXPECT_TRUE(view->manualPage().isVisibleTo(view.get()));
  EXPECT_EQ(view->manualSentence().text().toStdString(), SignInPresenter::kBrowserFailed);
  EXPECT_EQ(view->manualAddress().text().toStdString(), opened_[0]);
  EXPECT_TRUE(view->manualAddress().isReadOnly());
  EXPECT_FALSE(model->surfaces.error.get());
  EXPECT_EQ(view->mainButton().text(), "Waiting for browser…");
  view->copyButton().click();
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), opened_[0]);
  EXPECT_EQ(view->copyButton().text().toStdString(), SignInPresenter::kCopied);

  view->cancelButton().click();
  ASSERT_TRUE(runUntil([&] { return !model->session.signingIn.get(); }));
  // The address is offered only for the length of the wait: it goes when the sign-in ends, and the
  // cancel leaves no error behind.
  EXPECT_FALSE(view->manualPage().isVisibleTo(view.get()));
  EXPECT_FALSE(model->surfaces.error.get());
}

TEST_F(SignInViewTest, TheLinksGoBelowAValidConfiguredAddressElseTheHostedOne) {
  auto model = makeModel();
  auto view = makeView(*model);
  // Both addresses are stored after the view was built, so the link's base must be looked up at
  // each click. "not a url" gives the hosted address plus "/privacy"; the valid endpoint() then
  // gives endpoint() plus "/terms".
  settings_.set(KessaModel::kEndpointKey, std::string("not a url"));
  view->privacyLink().click();
  settings_.set(KessaModel::kEndpointKey, endpoint());
  view->termsLink().click();
  EXPECT_EQ(links_, (std::vector<std::string>{std::string(KessaModel::kHostedEndpoint) + "/privacy",
                                              endpoint() + "/terms"}));
}

TEST_F(SignInViewTest, TheModelsErrorShowsSelectableAndWrapped) {
  auto model = makeModel();
  auto view = makeView(*model);
  EXPECT_FALSE(view->errorLabel().isVisibleTo(view.get()));
  model->surfaces.error.set("Sign-in expired. Please try again.");
  // No event loop turn stands between the set and this check: the label must follow the model
  // within the set itself.
  EXPECT_TRUE(view->errorLabel().isVisibleTo(view.get()));
  EXPECT_EQ(view->errorLabel().text(), "Sign-in expired. Please try again.");
  EXPECT_TRUE(view->errorLabel().wordWrap());
  // Tests the one bit, so other interaction flags may be set beside it.
  EXPECT_TRUE(view->errorLabel().textInteractionFlags() & Qt::TextSelectableByMouse);
}

}  // namespace
}  // namespace varnex::testing
