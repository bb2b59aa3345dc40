// The Advanced page of the settings window, as AdvancedSettingsPresenter words it: the cache
// (usage with refresh and "Clear cache", the size limit, the folder, the note and the model's
// last cache notice), offline access, developer access and saved changes (each opening its sheet
// through the window), the network policy (each change of the model's policy while the page is
// shown is saved, whatever changed it; showing the page saves nothing), the search shortcut, the
// file manager's setup and this session's traffic. Built once; every text and enabled state
// follows the model as it changes. Main thread only; everything referenced must outlive the page.
#pragma once

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QWidget>
#include <functional>
#include <vector>

#include "VarnexKessa/account/AdvancedSettingsPresenter.h"
#include "VarnexKessa/app/Subscription.h"
#include "VarnexKessa/model/KessaModel.h"

namespace varnex {

class FlatButton;
class IconButton;
class SegmentedChoice;

struct AdvancedPageParts {
  KessaModel& model;
  // Saves the model's network policy (the model's applyNetworkPolicy).
  std::function<void()> applyNetworkPolicy;
  // Open the offline files panel and the access keys sheet.
  std::function<void()> openOfflineFiles;
  std::function<void()> openAccessKeys;
  // The file manager's button: closes the settings, then runs the setup.
  std::function<void()> setup;
};

class AdvancedSettingsPage : public QWidget {
  Q_OBJECT

 public:
  explicit AdvancedSettingsPage(AdvancedPageParts parts, QWidget* parent = nullptr);

  // The model's figures as the presenter reads them.
  static AdvancedSettingsPresenter::Facts factsOf(const KessaModel& model);

  QLabel& usageTitle() const { return *usageTitle_; }
  QLabel& usageDetail() const { return *usageDetail_; }
  IconButton& refreshButton() const { return *refresh_; }
  FlatButton& clearButton() const { return *clear_; }
  // The limit and location rows, shown only while the cache settings are known.
  QWidget& limitRow() const { return *limitRow_; }
  QComboBox& limitPicker() const { return *limit_; }
  QLabel& limitDetail() const { return *limitDetail_; }
  QLabel& locationDetail() const { return *locationDetail_; }
  FlatButton& locationButton() const { return *location_; }
  QLabel& cacheNotice() const { return *notice_; }
  QLabel& offlineTitle() const { return *offlineTitle_; }
  FlatButton& offlineButton() const { return *offline_; }
  FlatButton& keysButton() const { return *keys_; }
  QLabel& savedChangesDetail() const { return *savedDetail_; }
  FlatButton& reviewButton() const { return *review_; }
  SegmentedChoice& policyPicker() const { return *policy_; }
  QLabel& policyDescription() const { return *policyDescription_; }
  QLabel& shortcutDetail() const { return *shortcutDetail_; }
  QLabel& shortcutKey() const { return *shortcutKey_; }
  QLabel& finderText() const { return *finderText_; }
  FlatButton& setupButton() const { return *setup_; }
  QLabel& traffic() const { return *traffic_; }

 private:
  void build();
  void apply();
  void policyChanged();

  AdvancedPageParts parts_;
  QLabel* usageTitle_ = nullptr;
  QLabel* usageDetail_ = nullptr;
  IconButton* refresh_ = nullptr;
  FlatButton* clear_ = nullptr;
  QWidget* limitRow_ = nullptr;
  QComboBox* limit_ = nullptr;
  QLabel* limitDetail_ = nullptr;
  QWidget* locationRow_ = nullptr;
  QLabel* locationDetail_ = nullptr;
  FlatButton* location_ = nullptr;
  QLabel* notice_ = nullptr;
  QLabel* offlineTitle_ = nullptr;
  FlatButton* offline_ = nullptr;
  FlatButton* keys_ = nullptr;
  QLabel* savedDetail_ = nullptr;
  FlatButton* review_ = nullptr;
  SegmentedChoice* policy_ = nullptr;
  QLabel* policyDescription_ = nullptr;
  QLabel* shortcutDetail_ = nullptr;
  QLabel* shortcutKey_ = nullptr;
  QLabel* finderText_ = nullptr;
  FlatButton* setup_ = nullptr;
  QLabel* traffic_ = nullptr;
  std::vector<Subscription> subscriptions_;
};

}  // namespace varnex
