#include "VarnexKessa/WorkspaceContent.h"

#include <QStackedLayout>
#include <QVBoxLayout>

#include "VarnexKessa/app/Subscription.h"
#include "VarnexKessa/shell/QuietButton.h"
#include "VarnexKessa/shell/Theme.h"
#include "VarnexKessa/shell/ViewParts.h"
#include "VarnexKessa/shell/WorkspacePlaceholder.h"

namespace varnex {

namespace {

// The sign-in panel or the drives, switched at every change of the session.
class PlaceholderRoot : public QWidget {
 public:
  PlaceholderRoot(KessaModel& model, BrowserSignIn& browserSignIn, SignInView::LinkOpener openLink)
      : model_(model), pages_(new QStackedLayout(this)) {
    auto* signedOut = new QWidget;
    ViewParts::fill(*signedOut, Theme::current().background);
    auto* column = new QVBoxLayout(signedOut);
    column->addWidget(new SignInView(model, browserSignIn, std::move(openLink)), 1);
    auto* key = new QuietButton("Connect with access key");
    key->setFont(Theme::font(12));
    column->addWidget(key, 0, Qt::AlignHCenter);
    column->addSpacing(24);
    connect(key, &QAbstractButton::clicked, this, [this] { model_.showConnection.set(true); });
    pages_->addWidget(signedOut);
    pages_->addWidget(new WorkspacePlaceholder(model));
    subscriptions_.push_back(model_.client.subscribe([this](auto&) { apply(); }));
    subscriptions_.push_back(model_.needsSignIn.subscribe([this](bool) { apply(); }));
    apply();
  }

 private:
  void apply() {
    pages_->setCurrentIndex(!model_.client.get() || model_.needsSignIn.get() ? 0 : 1);
  }

  KessaModel& model_;
  QStackedLayout* pages_;
  std::vector<Subscription> subscriptions_;
};

}  // namespace

WorkspaceContent placeholderWorkspace(BrowserSignIn& browserSignIn,
                                      SignInView::LinkOpener openLink) {
  return [&browserSignIn, openLink](KessaModel& model, WorkspaceActions) {
    return std::make_unique<PlaceholderRoot>(model, browserSignIn, openLink);
  };
}

}  // namespace varnex
