/*
 * Draws the access keys sheet from its presenter and sends the presenter's requests through the
 * model. User input changes the presenter or starts an operation, and apply() then copies the
 * presenter's state into the widgets. load() and change() are static coroutines that hold the
 * presenter and the view weakly, so they can outlast the sheet and check both again after waiting.
 * Client calls run off the main thread, while presenter and widgets are touched only on it. After
 * the list changes, rebuildList() must run before apply(), which sets the new Revoke buttons'
 * state.
 */
#include "VarnexKessa/account/view/AccessKeysView.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QMimeData>
#include <QScrollBar>
#include <QVBoxLayout>

#include "VarnexKessa/account/view/SheetParts.h"
#include "VarnexKessa/model/FailureText.h"
#include "VarnexKessa/shell/FlatButton.h"
#include "VarnexKessa/shell/FlatField.h"
#include "VarnexKessa/shell/Theme.h"
#include "platform/Cancelled.h"

namespace varnex {

AccessKeysView::AccessKeysView(KessaModel& model, std::function<void()> dismiss, QWidget* parent)
    : QWidget(parent),
      model_(model),
      dismiss_(std::move(dismiss)),
      presenter_(std::make_shared<AccessKeysPresenter>()),
      done_(new FlatButton("Done", false)),
      description_(sheetText(QString(), Theme::font(13), Theme::current().muted)),
      error_(sheetText(QString(), Theme::font(12), Theme::current().danger)),
      list_(new QScrollArea),
      rows_(new QWidget),
      label_(new FlatField),
      scope_(new QComboBox),
      create_(new FlatButton("Create key", true)),
      tokenRow_(new QWidget),
      copy_(new FlatButton("Copy key", false)) {
  const Palette& colours = Theme::current();
  auto* layout = sheetPanel(*this, kWidth, 18);
  auto* header = new QHBoxLayout;
  header->addWidget(sheetText(sheetString(AccessKeysPresenter::kTitle),
                              Theme::font(24, QFont::Medium), colours.ink));
  header->addStretch();
  header->addWidget(done_, 0, Qt::AlignVCenter);
  layout->addLayout(header);
  layout->addWidget(description_);
  error_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  layout->addWidget(error_);

  list_->setWidgetResizable(true);
  list_->setFrameShape(QFrame::NoFrame);
  list_->setMaximumHeight(kListHeight);
  list_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  rows_->setAutoFillBackground(false);
  auto* rowsLayout = new QVBoxLayout(rows_);
  rowsLayout->setContentsMargins(0, 0, 0, 0);
  rowsLayout->setSpacing(12);
  // rows_ has its layout by now, as QScrollArea needs to size its content; from here the scroll
  // area owns rows_.
  list_->setWidget(rows_);
  list_->viewport()->setAutoFillBackground(false);
  layout->addWidget(list_);

  auto* rule = new QWidget;
  rule->setFixedHeight(1);
  rule->setAutoFillBackground(true);
  QPalette ruleColour = rule->palette();
  ruleColour.setColor(QPalette::Window, colours.line);
  rule->setPalette(ruleColour);
  layout->addWidget(rule);

  label_->setPlaceholderText("Name this key");
  label_->setAccessibleName("Name this key");
  layout->addWidget(label_);
  auto* picker = new QHBoxLayout;
  scope_->setAccessibleName("Access");
  // The item's data is the scope sent with the request; the text is only its label, so rewording
  // it does not change the request.
  scope_->addItem("Read only", sheetString(AccessKeysPresenter::kRead));
  scope_->addItem("Read & write", sheetString(AccessKeysPresenter::kWrite));
  scope_->setFixedWidth(220);
  scope_->setFont(Theme::font(13));
  // The picker and the list's scroll bar in the theme's colours, in either appearance.
  QPalette controls = scope_->palette();
  for (const auto role : {QPalette::Base, QPalette::Button, QPalette::Window}) {
    controls.setColor(role, colours.input);
  }
  for (const auto role : {QPalette::Text, QPalette::ButtonText, QPalette::WindowText}) {
    controls.setColor(role, colours.ink);
  }
  scope_->setPalette(controls);
  list_->verticalScrollBar()->setPalette(controls);
  picker->addWidget(scope_, 0, Qt::AlignVCenter);
  picker->addStretch();
  picker->addWidget(create_, 0, Qt::AlignVCenter);
  layout->addLayout(picker);

  auto* token = new QHBoxLayout(tokenRow_);
  token->setContentsMargins(0, 0, 0, 0);
  QLabel* note =
      sheetText(sheetString(AccessKeysPresenter::kTokenNote), Theme::font(11), colours.muted);
  note->setWordWrap(false);
  token->addWidget(note);
  token->addStretch();
  token->addWidget(copy_, 0, Qt::AlignVCenter);
  layout->addWidget(tokenRow_);
  layout->addStretch();

  connect(done_, &QAbstractButton::clicked, this, [this] { dismiss_(); });
  connect(create_, &QAbstractButton::clicked, this, [this] { submit(); });
  connect(copy_, &QAbstractButton::clicked, this, [this] { copy(); });
  // textEdited fires for the user's typing but not for setText(), so a text set from code would
  // not reach the presenter.
  connect(label_, &QLineEdit::textEdited, this, [this](const QString& typed) {
    presenter_->label = typed.toStdString();
    apply();
  });
  // Connected after the items were added, so the first item becoming current is not forwarded;
  // presenter_->scope keeps its starting value until the index changes.
  connect(scope_, &QComboBox::currentIndexChanged, this,
          [this](int) { presenter_->scope = scope_->currentData().toString().toStdString(); });

  // Generic because the observed values differ in type. The value passed in is ignored: apply()
  // reads all the facts afresh.
  const auto redraw = [this](const auto&) { apply(); };
  subscriptions_.push_back(model_.surfaces.busy.subscribe(redraw));
  subscriptions_.push_back(model_.catalog.selectedDrive.subscribe(redraw));
  subscriptions_.push_back(model_.catalog.drives.subscribe(redraw));
  // Draws the starting state at once, without waiting for the listing; load() rebuilds the rows
  // when it ends.
  rebuildList();
  apply();
  model_.run(load(model_, presenter_, this));
}

AccessKeysPresenter::Facts AccessKeysView::facts() const {
  AccessKeysPresenter::Facts facts{model_.surfaces.busy.get(), model_.catalog.selectedDrive.get(),
                                   std::nullopt};
  // When the selected id is not in the catalog, for instance because nothing is selected,
  // driveName stays empty.
  for (const kessa::Drive& drive : model_.catalog.drives.get()) {
    if (drive.id == facts.selectedDrive) facts.driveName = drive.name;
  }
  return facts;
}

void AccessKeysView::rebuildList() {
  auto* layout = static_cast<QVBoxLayout*>(rows_->layout());
  // takeAt() hands the item to the caller but does not delete its widget, so both are deleted
  // here. The stretch at the end has no widget, and deleting null does nothing.
  while (QLayoutItem* item = layout->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  // These pointers went stale with the rows deleted above; apply() would otherwise call
  // setEnabled() on deleted buttons.
  revokes_.clear();
  const Palette& colours = Theme::current();
  for (const kessa::AccessKey& key : presenter_->keys()) {
    auto* row = new QWidget;
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->addWidget(sheetText(QString::fromStdString(key.label), Theme::font(13), colours.ink));
    line->addStretch();
    line->addWidget(sheetText(QString::fromStdString(key.scope), Theme::font(13), colours.muted));
    auto* revoke = new FlatButton("Revoke", false);
    // The id is copied because the key belongs to the presenter's list, which a later listing
    // replaces while the button may still exist.
    connect(revoke, &QAbstractButton::clicked, this, [this, id = key.id] { this->revoke(id); });
    line->addWidget(revoke, 0, Qt::AlignVCenter);
    layout->addWidget(row);
    revokes_.push_back(revoke);
  }
  // Takes up the spare height, so a short list stays at the top.
  layout->addStretch();
}

// Safe to repeat, as it only copies state into widgets. It does not add or remove rows; that is
// left to rebuildList().
void AccessKeysView::apply() {
  const AccessKeysPresenter::Facts now = facts();
  description_->setText(QString::fromStdString(AccessKeysPresenter::description(now)));
  const std::optional<std::string>& failure = presenter_->localError();
  error_->setText(QString::fromStdString(failure.value_or("")));
  error_->setVisible(failure.has_value());
  create_->setEnabled(presenter_->canCreate(now));
  for (FlatButton* revoke : revokes_) revoke->setEnabled(AccessKeysPresenter::canRevoke(now));
  tokenRow_->setVisible(presenter_->showsToken());
  copy_->setText(sheetString(presenter_->copyTitle()));
}

void AccessKeysView::submit() {
  // Built from the facts at the time of the press, so later edits to the name or access do not
  // alter a request under way.
  auto request = presenter_->createRequest(facts());
  if (!request) return;
  // The request moves into the closure because the call happens after submit() has returned. The
  // inner closure carries the new key back to the main thread and is mutable so that the key can
  // be moved on into the presenter.
  const Change send = [request = std::move(*request)](kessa::KessaClient& client,
                                                      std::stop_token stop) -> Outcome {
    auto key = client.call(request, stop);
    return [key = std::move(key)](AccessKeysPresenter& state) mutable {
      state.created(std::move(key));
    };
  };
  perform(send, true);
}

void AccessKeysView::revoke(const std::string& id) {
  // Checked again on the press, since the button shows only the state of the last apply().
  if (!AccessKeysPresenter::canRevoke(facts())) return;
  const Change send = [id](kessa::KessaClient& client, std::stop_token stop) -> Outcome {
    client.call(AccessKeysPresenter::revokeRequest(id), stop);
    // Nothing to record here: the reload that follows in change() brings the list without the key.
    return [](AccessKeysPresenter&) {};
  };
  perform(send, false);
}

void AccessKeysView::perform(Change send, bool creating) {
  // Held by the model: the operation ends (and busy clears) even when the sheet goes first.
  model_.run(
      model_.perform([&model = model_, presenter = std::weak_ptr(presenter_),
                      send = std::move(send), creating, view = QPointer<AccessKeysView>(this)] {
        // change() takes everything but the model by value, so its coroutine keeps its own copies
        // and does not depend on this closure staying alive.
        return change(model, presenter, send, creating, view);
      }));
}

void AccessKeysView::copy() {
  const std::string& token = presenter_->copyToken();
  // Without a token the clipboard keeps what it had.
  if (token.empty()) return;
  auto* data = new QMimeData;
  data->setText(QString::fromStdString(token));
  data->setData(kSecretHintFormat, "secret");
  QClipboard* clipboard = QApplication::clipboard();
  clipboard->clear();
  // The clipboard takes ownership of data, so it is not deleted here.
  clipboard->setMimeData(data);
  // Shows the button title the presenter gives after the copy.
  apply();
}

MainTask AccessKeysView::load(KessaModel& model, std::weak_ptr<AccessKeysPresenter> presenter,
                              QPointer<AccessKeysView> view) {
  // This shared pointer keeps the client alive through the call, even if the model drops or
  // replaces its own meanwhile.
  std::shared_ptr<kessa::KessaClient> client = model.session.client.get();
  if (!client) {
    if (const auto state = presenter.lock()) state->disconnected(false);
  } else {
    try {
      // Named first: GCC 12 mishandles temporaries inside a co_await expression.
      auto listing = offMain([client](std::stop_token stop) {
        return client->call(AccessKeysPresenter::listRequest(), stop);
      });
      // The sheet may close during this wait, so the presenter is locked only afterwards; holding
      // it across the wait would keep it alive.
      auto keys = co_await listing;
      if (const auto state = presenter.lock()) state->listed(std::move(keys));
    } catch (const kessa::Cancelled&) {
      // Must come before the general handler, so that a cancellation ends the task instead of
      // appearing as a failure text. It also skips the redraw below.
      throw;
    } catch (const std::exception& failure) {
      if (const auto state = presenter.lock()) state->failed(failureText(failure));
    }
  }
  // Reached after a listing, a failure or a missing client alike, so each of them is drawn.
  if (view) {
    view->rebuildList();
    view->apply();
  }
}

MainTask AccessKeysView::change(KessaModel& model, std::weak_ptr<AccessKeysPresenter> presenter,
                                Change send, bool creating, QPointer<AccessKeysView> view) {
  std::shared_ptr<kessa::KessaClient> client = model.session.client.get();
  if (!client) {
    // Does not return: load() below runs as well, and if there is still no client it calls
    // disconnected(false) and redraws the sheet.
    if (const auto state = presenter.lock()) state->disconnected(creating);
  } else {
    try {
      // The worker's closure holds its own copies of the client pointer and of send.
      auto sending = offMain([client, send](std::stop_token stop) { return send(*client, stop); });
      Outcome outcome = co_await sending;
      const auto state = presenter.lock();
      // The sheet closed while the call ran: there is no state to update and no list to reload,
      // though the change itself was made.
      if (!state) co_return;
      outcome(*state);
    } catch (const kessa::Cancelled&) {
      throw;
    } catch (const std::exception& failure) {
      // A failure does not reload: the list stays as it was.
      if (const auto state = presenter.lock()) state->failed(failureText(failure));
      if (view) view->apply();
      co_return;
    }
  }
  // Awaited, not started separately, so the operation ends only once the list has been read again.
  // A failure of the reload is handled in load().
  auto reload = join(load(model, presenter, view));
  co_await reload;
}

}  // namespace varnex
