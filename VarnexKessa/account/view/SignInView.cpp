/*
 * Lays out the sign-in panel once and afterwards just changes texts, enabled state and visibility.
 * Button presses go to the model, the browser sign-in, the clipboard or the link opener. Changes
 * come back through three subscriptions, to signingIn, the error and the manual page, which all
 * lead to apply(). It reads the whole state afresh and asks SignInPresenter what to show, so the
 * order of the notifications does not matter.
 */
#include "VarnexKessa/account/view/SignInView.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "VarnexKessa/account/SignInPresenter.h"
#include "VarnexKessa/shell/FlatField.h"
#include "VarnexKessa/shell/PillButton.h"
#include "VarnexKessa/shell/QuietButton.h"
#include "VarnexKessa/shell/SymbolIcon.h"
#include "VarnexKessa/shell/Theme.h"
#include "VarnexKessa/shell/ThemedIcon.h"

namespace varnex {

namespace {

// QLabel draws its text in the palette's WindowText colour, so that is the role to set.
QLabel* text(const QString& content, const QFont& font, const QColor& colour) {
  auto* label = new QLabel(content);
  label->setFont(font);
  label->setAlignment(Qt::AlignCenter);
  QPalette colours = label->palette();
  colours.setColor(QPalette::WindowText, colour);
  label->setPalette(colours);
  return label;
}

// The stretches at both ends keep the pair centred. The shared box lets a caller hide both widgets
// at once, as apply() does with browserRow_.
QWidget* row(QWidget* left, QWidget* right) {
  auto* box = new QWidget;
  auto* layout = new QHBoxLayout(box);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(16);
  layout->addStretch();
  layout->addWidget(left, 0, Qt::AlignVCenter);
  layout->addWidget(right, 0, Qt::AlignVCenter);
  layout->addStretch();
  return box;
}

}  // namespace

// The widgets made in the initialisers have no parent yet; adding them to the layouts below gives
// them one. browserRow_ is set in the body, since it wraps two of them, and must exist before the
// first apply().
SignInView::SignInView(KessaModel& model, BrowserSignIn& browserSignIn, LinkOpener openLink,
                       QWidget* parent)
    : QWidget(parent),
      model_(model),
      browserSignIn_(browserSignIn),
      main_(new PillButton(QString(), true)),
      openBrowser_(new QuietButton("Open browser")),
      cancel_(new QuietButton("Cancel")),
      privacy_(new QuietButton("Privacy")),
      terms_(new QuietButton("Terms")),
      error_(text(QString(), Theme::font(12), Theme::current().danger)),
      manual_(new QWidget),
      manualSentence_(text(QString(), Theme::font(12), Theme::current().muted)),
      manualAddress_(new FlatField),
      copy_(new QuietButton(SignInPresenter::kCopy)) {
  const Palette& colours = Theme::current();
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(24, 24, 24, 24);
  layout->setSpacing(16);
  layout->addStretch();
  auto* symbol = new QLabel;
  ThemedIcon::show(*symbol, SymbolIcon::of("person.crop.circle", colours.muted, 36), 36);
  symbol->setAlignment(Qt::AlignCenter);
  layout->addWidget(symbol);
  layout->addWidget(text(SignInPresenter::kHeading, Theme::font(22, QFont::DemiBold), colours.ink));
  layout->addWidget(text(SignInPresenter::kExplanation, Theme::font(13), colours.muted));
  layout->addWidget(main_, 0, Qt::AlignHCenter);
  for (QuietButton* button : {openBrowser_, cancel_}) button->setFont(Theme::font(12));
  browserRow_ = row(openBrowser_, cancel_);
  layout->addWidget(browserRow_);
  // The page by hand: its address in full, selectable, never sent anywhere but the clipboard.
  auto* manualColumn = new QVBoxLayout(manual_);
  manualColumn->setContentsMargins(0, 0, 0, 0);
  manualColumn->setSpacing(8);
  manualSentence_->setWordWrap(true);
  manualColumn->addWidget(manualSentence_);
  auto* addressRow = new QHBoxLayout;
  addressRow->setSpacing(8);
  manualAddress_->setReadOnly(true);
  manualAddress_->setAccessibleName("Sign-in address");
  manualAddress_->setMinimumWidth(320);
  addressRow->addStretch();
  addressRow->addWidget(manualAddress_, 1);
  copy_->setFont(Theme::font(12));
  addressRow->addWidget(copy_, 0, Qt::AlignVCenter);
  addressRow->addStretch();
  manualColumn->addLayout(addressRow);
  manual_->setMaximumWidth(560);
  layout->addWidget(manual_, 0, Qt::AlignHCenter);
  for (QuietButton* link : {privacy_, terms_}) link->setFont(Theme::font(11));
  layout->addWidget(row(privacy_, terms_));
  error_->setWordWrap(true);
  error_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  layout->addWidget(error_);
  layout->addStretch();

  // The press does not touch the view itself: title, enabled state and browser row follow once
  // signingIn changes.
  connect(main_, &QAbstractButton::clicked, this, [this] { model_.signIn(); });
  connect(openBrowser_, &QAbstractButton::clicked, this,
          [&browserSignIn] { browserSignIn.openBrowser(); });
  connect(cancel_, &QAbstractButton::clicked, this, [this] { model_.cancelSignIn(); });
  connect(copy_, &QAbstractButton::clicked, this, [this] {
    QGuiApplication::clipboard()->setText(manualAddress_->text());
    // Stays until apply() sees a different address and puts the first title back.
    copy_->setText(SignInPresenter::kCopied);
  });
  // Evaluated at each press, so the links follow the endpoint configured at that moment, not the
  // one from when the view was built.
  const auto facts = [this] {
    return SignInPresenter::Facts{model_.session.signingIn.get(), model_.configuredEndpoint(),
                                  KessaModel::kHostedEndpoint};
  };
  connect(privacy_, &QAbstractButton::clicked, this,
          [openLink, facts] { openLink(SignInPresenter::privacyUrl(facts())); });
  connect(terms_, &QAbstractButton::clicked, this,
          [openLink, facts] { openLink(SignInPresenter::termsUrl(facts())); });

  subscriptions_.push_back(model_.session.signingIn.subscribe([this](bool) { apply(); }));
  subscriptions_.push_back(
      model_.surfaces.error.subscribe([this](const std::optional<std::string>&) { apply(); }));
  subscriptions_.push_back(browserSignIn_.manualPage.subscribe(
      [this](const std::optional<BrowserSignIn::ManualPage>&) { apply(); }));
  // The main button was made without a title and the optional parts are not hidden yet, so the
  // first state is applied here.
  apply();
}

void SignInView::apply() {
  const SignInPresenter::Facts facts{model_.session.signingIn.get(), model_.configuredEndpoint(),
                                     KessaModel::kHostedEndpoint};
  main_->setText(QString::fromStdString(SignInPresenter::mainTitle(facts)));
  main_->setEnabled(SignInPresenter::mainEnabled(facts));
  browserRow_->setVisible(SignInPresenter::showsBrowserRow(facts));
  const std::optional<BrowserSignIn::ManualPage>& page = browserSignIn_.manualPage.get();
  // Without an offered page the address is empty, which also clears the field when an offer is
  // withdrawn.
  const QString address = page ? QString::fromStdString(page->address) : QString();
  // apply() also runs for changes that have nothing to do with the address. If an error arrives
  // after a press on the copy button, the address is the same, so the button keeps its "copied"
  // title and the user's selection in the field survives. A new address resets both.
  if (manualAddress_->text() != address) {
    manualAddress_->setText(address);
    // setText() leaves the cursor at the end; moving it to 0 shows a long address from its
    // beginning.
    manualAddress_->setCursorPosition(0);
    copy_->setText(SignInPresenter::kCopy);
  }
  // Without a page the old sentence stays in place, unseen, because the next line hides the whole
  // block.
  if (page) manualSentence_->setText(SignInPresenter::manualPageSentence(page->failed));
  manual_->setVisible(page.has_value());
  const std::optional<std::string>& error = model_.surfaces.error.get();
  error_->setText(QString::fromStdString(error.value_or("")));
  // Visibility depends on whether there is an error, not on its text, so an error with an empty
  // text still shows the label.
  error_->setVisible(error.has_value());
}

}  // namespace varnex
