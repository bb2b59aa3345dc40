// The search panel's content: the search bar (the search glyph or the back button, the field,
// the "Commands" button, the busy bar) and, while the launcher is expanded, the results card (the
// painted rows or the empty text, the notice, the footer with the default action). It presents
// the sheets of the search surface as window-modal dialogs from model and launcher state (the
// connection, asked for while the surface is search; mount setup, version history, new drive or
// fork, access keys), writing the state back when they close, and the error alert "Couldn’t
// complete the action" while the model presents its error on the search surface. Its height is
// always the launcher's. Main thread only; the launcher and the model must outlive it.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QWidget>
#include <map>
#include <memory>
#include <vector>

#include "VarnexKessa/app/Subscription.h"
#include "VarnexKessa/launcher/LauncherViewPresenter.h"
#include "VarnexKessa/launcher/view/PanelFactory.h"
#include "VarnexKessa/shell/AlertSheet.h"

namespace varnex {

class IconButton;
class QuietButton;
class ResultList;

class LauncherView : public QWidget {
  Q_OBJECT

 public:
  enum class Sheet { connection, mountSetup, history, edit, accessKeys };
  static constexpr const char* kAlertTitle = "Couldn\u2019t complete the action";

  LauncherView(LauncherPresenter& launcher, KessaModel& model, PanelFactory panels,
               QWidget* parent = nullptr);
  ~LauncherView() override;

  // True while a sheet or the alert is open: the panel's keys then pass to it.
  bool sheetOpen() const;
  QDialog* sheet(Sheet which) const;
  AlertSheet* alert() const { return alert_; }

  QLineEdit& field() const { return *field_; }
  ResultList& list() const { return *list_; }
  QWidget& card() const { return *card_; }
  QLabel& notice() const { return *notice_; }
  QLabel& emptyText() const { return *empty_; }
  QuietButton& commandsButton() const { return *commands_; }
  IconButton& backButton() const { return *back_; }
  QuietButton& footerButton() const { return *footer_; }
  QLabel& footerTitle() const { return *footerTitle_; }

 private:
  void apply();
  void syncSheets();
  void syncAlert();
  // Opens `which` with `content` unless it is open; `closed` runs once when it closes.
  void present(Sheet which, std::unique_ptr<QWidget> content, std::function<void()> closed);
  void dismissSheet(Sheet which);

  LauncherPresenter& launcher_;
  KessaModel& model_;
  LauncherViewPresenter presenter_;
  const PanelFactory panels_;
  QLabel* glass_;
  IconButton* back_;
  QLineEdit* field_;
  QuietButton* commands_;
  QProgressBar* busy_;
  QWidget* card_;
  QLabel* empty_;
  ResultList* list_;
  QLabel* notice_;
  QLabel* footerTitle_;
  QuietButton* footer_;
  std::map<Sheet, QPointer<QDialog>> sheets_;
  QPointer<AlertSheet> alert_;
  std::vector<Subscription> subscriptions_;
};

}  // namespace varnex
