// The sheet that creates a new drive or a fork of the selected one: the title, the fork's line,
// the "Drive name" field, the sheet's own failure, and Cancel and Create (the default: Return in
// the field presses it while it acts). It applies EditPresenter at every edit and every change of
// the model's busy state, selection and catalog. "Create" runs in the model's perform (the
// request, then the catalog's reload) and closes the sheet on success; a failure stays in the
// sheet. The operation outlives the sheet if it is closed meanwhile (its outcome is then
// dropped). Created each time it is shown; main thread only; the model must outlive the sheet.
#pragma once

#include <QLabel>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

#include "VarnexKessa/account/EditPresenter.h"
#include "VarnexKessa/app/Subscription.h"
#include "VarnexKessa/model/KessaModel.h"

namespace varnex {

class FlatButton;
class FlatField;

class EditView : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kWidth = 420;

  // `dismiss` closes the sheet (Cancel, or a completed creation).
  EditView(EditIntent intent, KessaModel& model, std::function<void()> dismiss,
           QWidget* parent = nullptr);

  FlatField& nameField() const { return *name_; }
  FlatButton& createButton() const { return *create_; }
  FlatButton& cancelButton() const { return *cancel_; }
  QLabel& errorLabel() const { return *error_; }

 private:
  EditPresenter::Facts facts() const;
  void apply();
  void submit();
  static MainTask create(KessaModel& model, std::weak_ptr<EditPresenter> presenter,
                         kessa::Procedure<std::optional<kessa::Drive>> request,
                         QPointer<EditView> view);

  KessaModel& model_;
  const std::function<void()> dismiss_;
  // Shared with a running creation, which finds it gone once the sheet closed.
  const std::shared_ptr<EditPresenter> presenter_;
  FlatField* name_;
  QLabel* error_;
  FlatButton* cancel_;
  FlatButton* create_;
  std::vector<Subscription> subscriptions_;
};

}  // namespace varnex
