// The "People & agents" sheet: the account's access keys with a Revoke button each, a new key's
// name and access, "Create key", and after a creation the note and "Copy key", which puts the
// token on the clipboard as text with the hint "x-kde-passwordManagerHint: secret" (so that
// clipboard managers do not keep it) and turns into "Copied". The token is never drawn or
// logged; it lives in the presenter, which goes with the sheet. It applies AccessKeysPresenter at
// every edit and every change of the model's busy state, selection and catalog. The list loads
// when the sheet opens and after each creation and revocation; creation and revocation run in the
// model's perform, and a sheet closed meanwhile drops their outcome. Created each time it is
// shown; main thread only; the model must outlive the sheet.
#pragma once

#include <QComboBox>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

#include "VarnexKessa/account/AccessKeysPresenter.h"
#include "VarnexKessa/app/Subscription.h"
#include "VarnexKessa/model/KessaModel.h"

namespace varnex {

class FlatButton;
class FlatField;

class AccessKeysView : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kWidth = 530;
  static constexpr int kListHeight = 160;
  // The clipboard format that asks clipboard managers not to keep what is copied.
  static constexpr const char* kSecretHintFormat = "x-kde-passwordManagerHint";

  // `dismiss` closes the sheet (Done).
  AccessKeysView(KessaModel& model, std::function<void()> dismiss, QWidget* parent = nullptr);

  FlatField& labelField() const { return *label_; }
  QComboBox& scopePicker() const { return *scope_; }
  FlatButton& createButton() const { return *create_; }
  FlatButton& copyButton() const { return *copy_; }
  FlatButton& doneButton() const { return *done_; }
  QLabel& errorLabel() const { return *error_; }
  QLabel& descriptionLabel() const { return *description_; }
  QScrollArea& keyList() const { return *list_; }
  QWidget& tokenRow() const { return *tokenRow_; }
  // The Revoke buttons, in list order.
  std::vector<FlatButton*> revokeButtons() const { return revokes_; }

 private:
  AccessKeysPresenter::Facts facts() const;
  void apply();
  void rebuildList();
  void submit();
  void revoke(const std::string& id);
  void copy();

  static MainTask load(KessaModel& model, std::weak_ptr<AccessKeysPresenter> presenter,
                       QPointer<AccessKeysView> view);
  // What a creation or revocation does off the main thread with the client, and what it then
  // does to the presenter on the main thread.
  using Outcome = std::function<void(AccessKeysPresenter&)>;
  using Change = std::function<Outcome(kessa::KessaClient& client, std::stop_token stop)>;
  void perform(Change send, bool creating);
  // In the model's perform: `send`, its outcome, and the list reloaded; a failure is the sheet's
  // text and reloads nothing; without a client the list empties (and a creation drops the token).
  static MainTask change(KessaModel& model, std::weak_ptr<AccessKeysPresenter> presenter,
                         Change send, bool creating, QPointer<AccessKeysView> view);

  KessaModel& model_;
  const std::function<void()> dismiss_;
  // Shared with the running operations, which find it gone once the sheet closed.
  const std::shared_ptr<AccessKeysPresenter> presenter_;
  FlatButton* done_;
  QLabel* description_;
  QLabel* error_;
  QScrollArea* list_;
  QWidget* rows_;
  FlatField* label_;
  QComboBox* scope_;
  FlatButton* create_;
  QWidget* tokenRow_;
  FlatButton* copy_;
  std::vector<FlatButton*> revokes_;
  std::vector<Subscription> subscriptions_;
};

}  // namespace varnex
