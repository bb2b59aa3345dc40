/*
 * Collects a server address and an access key and asks the model to connect with them. What is
 * typed is kept in presenter_, which decides whether connecting is possible and words the button
 * and the hints. Edits and model changes both end in apply(), which takes fresh facts each time.
 * submit() gets its request from the presenter and passes it to the model, whose busy and error
 * values bring the progress back to the sheet.
 */
#include "VarnexKessa/account/view/ConnectionView.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "VarnexKessa/account/view/SheetParts.h"
#include "VarnexKessa/shell/FlatButton.h"
#include "VarnexKessa/shell/FlatField.h"
#include "VarnexKessa/shell/Theme.h"

namespace varnex {

namespace {

// Stacks a title, a field and an optional note closer together than the sheet spaces its groups.
// The box has no parent until the caller adds it to a layout.
QWidget* group(QLabel* title, QWidget* field, QLabel* note = nullptr) {
  auto* box = new QWidget;
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);
  layout->addWidget(title);
  layout->addWidget(field);
  if (note) layout->addWidget(note);
  return box;
}

}  // namespace

ConnectionView::ConnectionView(KessaModel& model, std::function<void()> dismiss, QWidget* parent)
    : QWidget(parent),
      model_(model),
      presenter_(
          ConnectionPresenter::initialEndpoint(model.savedEndpoint(), model.bundledEndpoint())),
      endpoint_(new FlatField(kPlaceholder)),
      token_(new FlatField("Paste your access key")),
      error_(sheetText(QString(), Theme::font(12), Theme::current().danger)),
      shortcut_(sheetText(QString(), Theme::font(12), Theme::current().muted)),
      mounted_(sheetText(QString(), Theme::font(12), Theme::current().muted)),
      cancel_(new FlatButton("Cancel", false)),
      connect_(new FlatButton(QString(), true)) {
  const Palette& colours = Theme::current();
  auto* layout = sheetPanel(*this, kWidth, 20);
  QFont titleFont = Theme::font(24, QFont::Medium);
  titleFont.setLetterSpacing(QFont::AbsoluteSpacing, -0.6);
  layout->addWidget(sheetText(
      QString::fromUtf8(ConnectionPresenter::kTitle.data(), ConnectionPresenter::kTitle.size()),
      titleFont, colours.ink));
  layout->addWidget(sheetText("Your server. Your files. One place for everything.", Theme::font(14),
                              colours.muted));
  // Copies the presenter's starting address into the field, so the two agree before the first
  // edit. setText() does not emit textEdited, so this does not come back as an edit.
  endpoint_->setText(QString::fromStdString(presenter_.endpoint));
  endpoint_->setAccessibleName("Server address");
  layout->addWidget(
      group(sheetText("Server address", Theme::font(13, QFont::Medium), colours.ink), endpoint_));
  token_->setEchoMode(QLineEdit::Password);
  token_->setAccessibleName("Access key");
  layout->addWidget(group(sheetText("Access key", Theme::font(13, QFont::Medium), colours.ink),
                          token_,
                          sheetText(QString::fromStdString(ConnectionPresenter::keyringSentence()),
                                    Theme::font(11), colours.muted)));
  // Lets the user select the error with the mouse, to copy it.
  error_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  layout->addWidget(error_);
  layout->addWidget(shortcut_);
  layout->addWidget(mounted_);
  auto* buttons = new QHBoxLayout;
  buttons->setContentsMargins(0, 4, 0, 0);
  buttons->addWidget(cancel_, 0, Qt::AlignVCenter);
  buttons->addStretch();
  buttons->addWidget(connect_, 0, Qt::AlignVCenter);
  layout->addLayout(buttons);

  // The callback is captured by value because the parameter ends with the constructor. It is
  // called without a test, so the caller must supply one.
  connect(cancel_, &QAbstractButton::clicked, this, [dismiss] { dismiss(); });
  connect(connect_, &QAbstractButton::clicked, this, [this] { submit(); });
  connect(endpoint_, &QLineEdit::textEdited, this, [this](const QString& typed) {
    presenter_.endpoint = typed.toStdString();
    apply();
  });
  connect(token_, &QLineEdit::textEdited, this, [this](const QString& typed) {
    presenter_.token = typed.toStdString();
    apply();
  });
  for (FlatField* field : {endpoint_, token_}) {
    // Return reaches submit() even while the button is disabled; the presenter's check there is
    // what stops it.
    connect(field, &QLineEdit::returnPressed, this, [this] { submit(); });
  }

  const auto redraw = [this](const auto&) { apply(); };
  subscriptions_.push_back(model_.surfaces.busy.subscribe(redraw));
  subscriptions_.push_back(model_.surfaces.error.subscribe(redraw));
  subscriptions_.push_back(model_.surfaces.shortcutUnavailable.subscribe(redraw));
  subscriptions_.push_back(model_.catalog.mounted.subscribe(redraw));
  // The first pass gives the connect button its title, which was left empty above, and hides the
  // lines that have no content.
  apply();
}

// Filled by position: busy, whether a drive is mounted, then the shortcut state. Two values
// swapped here could still compile.
ConnectionPresenter::Facts ConnectionView::facts() const {
  return {model_.surfaces.busy.get(), !model_.catalog.mounted.get().empty(),
          model_.surfaces.shortcutUnavailable.get()};
}

void ConnectionView::apply() {
  const ConnectionPresenter::Facts now = facts();
  connect_->setText(QString::fromStdString(presenter_.connectTitle(now)));
  connect_->setEnabled(presenter_.canConnect(now));
  // An absent value empties and hides its label, so an unused line takes no room in the sheet.
  const auto show = [](QLabel& label, const std::optional<std::string>& content) {
    label.setText(QString::fromStdString(content.value_or("")));
    label.setVisible(content.has_value());
  };
  show(*error_, model_.surfaces.error.get());
  show(*shortcut_, presenter_.shortcutHint(now));
  show(*mounted_, presenter_.mountedHint(now));
  // The wrapped lines (the error above all) take the height their width gives them: a window
  // raises its minimum for none of them and would squeeze the fields in their place.
  layout()->activate();
  // Computed after activate(), so the layout has taken in the new texts and visibility. The
  // minimum is set anew on each pass and therefore drops again when a long error goes away.
  setMinimumHeight(layout()->totalHeightForWidth(width()));
}

// Shared by the button and the Return key. The presenter judges the current facts again and gives
// no request when connecting is not possible, in which case the old error stays.
void ConnectionView::submit() {
  const std::optional<ConnectionPresenter::Request> request = presenter_.connect(facts());
  if (!request) return;
  // Cleared before the attempt starts: doing it afterwards could wipe an error the new attempt had
  // already set.
  model_.surfaces.error.set(std::nullopt);
  model_.run(model_.connect(request->endpoint, request->token, true, std::nullopt));
}

}  // namespace varnex
