/*
 * Takes a drive name and turns it into a creation request. The typed name and the last failure
 * live in the presenter, which also decides whether Create is enabled. submit() obtains the
 * request and has the model perform create(), a coroutine that sends it, reloads and then
 * dismisses the sheet. That coroutine reaches the sheet only through weak handles and checks them
 * each time, since the sheet may close while it is suspended.
 */
#include "VarnexKessa/account/view/EditView.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "VarnexKessa/account/view/SheetParts.h"
#include "VarnexKessa/model/FailureText.h"
#include "VarnexKessa/shell/FlatButton.h"
#include "VarnexKessa/shell/FlatField.h"
#include "VarnexKessa/shell/Theme.h"
#include "platform/Cancelled.h"

namespace varnex {

EditView::EditView(EditIntent intent, KessaModel& model, std::function<void()> dismiss,
                   QWidget* parent)
    : QWidget(parent),
      model_(model),
      dismiss_(std::move(dismiss)),
      presenter_(std::make_shared<EditPresenter>(intent)),
      name_(new FlatField),
      error_(sheetText(QString(), Theme::font(13), Theme::current().danger)),
      cancel_(new FlatButton("Cancel", false)),
      create_(new FlatButton("Create", true)) {
  const Palette& colours = Theme::current();
  auto* layout = sheetPanel(*this, kWidth, 20);
  layout->addWidget(
      sheetText(sheetString(presenter_->title()), Theme::font(24, QFont::Medium), colours.ink));
  // Only some intents have this line; without one no label is added, so no gap is left.
  if (const auto line = presenter_->line()) {
    layout->addWidget(sheetText(sheetString(*line), Theme::font(13), colours.muted));
  }
  name_->setPlaceholderText("Drive name");
  name_->setAccessibleName("Drive name");
  layout->addWidget(name_);
  error_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  layout->addWidget(error_);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(cancel_, 0, Qt::AlignVCenter);
  buttons->addStretch();
  buttons->addWidget(create_, 0, Qt::AlignVCenter);
  layout->addLayout(buttons);

  connect(cancel_, &QAbstractButton::clicked, this, [this] { dismiss_(); });
  connect(create_, &QAbstractButton::clicked, this, [this] { submit(); });
  connect(name_, &QLineEdit::textEdited, this, [this](const QString& typed) {
    presenter_->name = typed.toStdString();
    apply();
  });
  connect(name_, &QLineEdit::returnPressed, this, [this] { submit(); });

  // These subscriptions cover model values only. The failure text lives in the presenter, so
  // create() has to call apply() itself after storing one.
  const auto redraw = [this](const auto&) { apply(); };
  subscriptions_.push_back(model_.surfaces.busy.subscribe(redraw));
  subscriptions_.push_back(model_.catalog.selectedDrive.subscribe(redraw));
  apply();
}

EditPresenter::Facts EditView::facts() const {
  return {model_.surfaces.busy.get(), model_.catalog.selectedDrive.get()};
}

void EditView::apply() {
  create_->setEnabled(presenter_->canCreate(facts()));
  const std::optional<std::string>& failure = presenter_->localError;
  error_->setText(QString::fromStdString(failure.value_or("")));
  error_->setVisible(failure.has_value());
}

void EditView::submit() {
  auto request = presenter_->request(facts());
  // Return in the field gets here even while Create is disabled, so a refusal by the presenter
  // must end the attempt.
  if (!request) return;
  // Held by the model: the operation ends (and busy clears) even when the sheet goes first.
  model_.run(model_.perform(
      [&model = model_, presenter = std::weak_ptr(presenter_), request = std::move(*request),
       view = QPointer<EditView>(this)] { return create(model, presenter, request, view); }));
}

// Static, so that no hidden this is used after a suspension. The presenter, request and view are
// taken by value and so live in the coroutine's frame; the model is a reference and must outlive
// the operation.
MainTask EditView::create(KessaModel& model, std::weak_ptr<EditPresenter> presenter,
                          kessa::Procedure<std::optional<kessa::Drive>> request,
                          QPointer<EditView> view) {
  try {
    // The local shared_ptr keeps this client alive until the call has finished, even if the
    // session lets go of it meanwhile.
    if (std::shared_ptr<kessa::KessaClient> client = model.session.client.get()) {
      // Named first: GCC 12 mishandles temporaries inside a co_await expression.
      auto sending =
          offMain([client, request](std::stop_token stop) { return client->call(request, stop); });
      co_await sending;
    }
    // Starts only after the request has completed, so the reload can include its result. An
    // exception from the reload is reported in the sheet just like one from the request.
    auto reload = join(model.refresh());
    co_await reload;
  } catch (const kessa::Cancelled&) {
    // Caught ahead of the general handler so that a cancellation reaches the caller and is not
    // shown as a failure.
    throw;
  } catch (const std::exception& failure) {
    // The text is stored first because apply() reads it from the presenter. The early return then
    // skips the dismissal, leaving the sheet open with the typed name.
    if (const auto state = presenter.lock()) state->localError = failureText(failure);
    if (view) view->apply();
    co_return;
  }
  if (view) view->dismiss_();
}

}  // namespace varnex
