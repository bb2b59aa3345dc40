/*
 * Shows cache, access, network and session settings as a column of rows whose widgets live as long
 * as the page. A refresh takes one snapshot of the model through factsOf(), lets the presenter
 * turn it into wording and flags, and writes the results into the widgets build() stored. Clicks
 * go the other way: they start model operations, set model values or call the callbacks in parts_,
 * and the new state comes back through a subscription. The network policy has a handler of its
 * own, because a change must be handed on for saving before the page is redrawn.
 */
#include "VarnexKessa/account/view/AdvancedSettingsPage.h"

#include <QHBoxLayout>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <string>

#include "VarnexKessa/account/view/SegmentedChoice.h"
#include "VarnexKessa/account/view/SettingsLayout.h"
#include "VarnexKessa/app/LinuxTexts.h"
#include "VarnexKessa/model/ModelSession.h"
#include "VarnexKessa/shell/FlatButton.h"
#include "VarnexKessa/shell/IconButton.h"
#include "VarnexKessa/shell/SymbolIcon.h"
#include "VarnexKessa/shell/TextLabel.h"
#include "VarnexKessa/shell/Theme.h"

namespace varnex {
namespace {

using Presenter = AdvancedSettingsPresenter;

// The length is passed explicitly because a string_view need not end in a null character.
QString qText(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// A muted line in the page's own size, not the smaller note size.
QLabel* pageText(const QString& text = {}) {
  QLabel* label = TextLabel::make(13, QFont::Normal, Theme::current().muted, text);
  label->setWordWrap(true);
  return label;
}

}  // namespace

// The order matters: apply() dereferences widget pointers that stay null until build() has run,
// and the subscriptions come last so that no handler can meet a half-built page. From here on the
// parts are read through parts_, since the parameter has been moved from.
AdvancedSettingsPage::AdvancedSettingsPage(AdvancedPageParts parts, QWidget* parent)
    : QWidget(parent), parts_(std::move(parts)) {
  build();
  apply();
  KessaModel& model = parts_.model;
  // The subscribed values have different types, so the handler is generic. It ignores its argument
  // because apply() reads the whole model again.
  const auto follow = [this](const auto&) { apply(); };
  subscriptions_.push_back(model.network.cache.subscribe(follow));
  subscriptions_.push_back(model.transfers.offlineCopies.subscribe(follow));
  subscriptions_.push_back(model.session.connection.subscribe(follow));
  // The snapshot asks hasSavedChanges() instead of reading this value; the summary serves only as
  // the signal to ask again.
  subscriptions_.push_back(model.saved.summary.subscribe(follow));
  subscriptions_.push_back(model.surfaces.shortcutUnavailable.subscribe(follow));
  subscriptions_.push_back(model.catalog.extensionMessage.subscribe(follow));
  subscriptions_.push_back(model.catalog.setupRequired.subscribe(follow));
  subscriptions_.push_back(model.catalog.setupCompleted.subscribe(follow));
  subscriptions_.push_back(model.network.traffic.subscribe(follow));
  subscriptions_.push_back(
      model.network.policy.subscribe([this](const auto&) { policyChanged(); }));
}

// Static and given the model, so the snapshot can be taken without a page. Designated initialisers
// must keep the order in which Facts declares its members, so a new one has to go in at its
// declared place. Offline copies are passed on only as a count.
AdvancedSettingsPresenter::Facts AdvancedSettingsPage::factsOf(const KessaModel& model) {
  const ModelNetwork::Cache& cache = model.network.cache.get();
  return {.cacheUsage = cache.usage,
          .cacheSettings = cache.settings,
          .cacheBusy = cache.busy,
          .cacheNotice = cache.notice,
          .offlineCopies = model.transfers.offlineCopies.get().size(),
          .connected = model.session.connection.get().connected,
          .hasSavedChanges = model.saved.hasSavedChanges(),
          .networkPolicy = model.network.policy.get(),
          .shortcutUnavailable = model.surfaces.shortcutUnavailable.get(),
          .extensionMessage = model.catalog.extensionMessage.get(),
          .requiresSetup = model.catalog.setupRequired.get(),
          .setupCompleted = model.catalog.setupCompleted.get(),
          .receivedBytes = model.network.traffic.get().receivedBytes,
          .sentBytes = model.network.traffic.get().sentBytes};
}

// Creates the rows from top to bottom and keeps pointers to the widgets that need later access.
// Widgets are made without a parent; adding them to a layout installed on a widget gives them one,
// and with it an owner. Texts passed as {} are filled in by apply(), so the page is not ready to
// show until that has run once.
void AdvancedSettingsPage::build() {
  auto* page = new QVBoxLayout(this);
  page->setContentsMargins(0, 0, 0, 0);
  page->setSpacing(26);
  // The colours are read while building and apply() sets none, so those given to the icon, the
  // picker and the labels here are the ones in force at construction.
  const Palette& colours = Theme::current();

  page->addWidget(SettingsLayout::groupHeader("Cache"));
  auto* usageActions = new QWidget;
  auto* actions = new QHBoxLayout(usageActions);
  actions->setContentsMargins(0, 0, 0, 0);
  refresh_ = new IconButton(SymbolIcon::of("arrow.clockwise", colours.ink), "Refresh cache usage");
  // The click hands the operation to the model and touches no label; the usage row is redrawn when
  // network.cache changes.
  connect(refresh_, &QAbstractButton::clicked, this,
          [this] { parts_.model.run(parts_.model.refreshCacheUsage()); });
  clear_ = new FlatButton("Clear cache", false);
  connect(clear_, &QAbstractButton::clicked, this,
          [this] { parts_.model.run(parts_.model.clearContentCache()); });
  actions->addWidget(refresh_);
  actions->addWidget(clear_);
  // Title and detail both depend on the usage figures, so both labels are kept for rewriting.
  const SettingsLayout::Row usage = SettingsLayout::changingRow({}, {}, usageActions);
  usageTitle_ = usage.title;
  usageDetail_ = usage.detail;
  page->addWidget(usage.widget);

  limit_ = new QComboBox;
  limit_->setAccessibleName("Cache limit");
  limit_->setFixedWidth(150);
  limit_->setFont(Theme::font(13));
  // Works on a copy of the picker's own palette, so roles not named below keep their values.
  // Background and text colours each go to three roles because the button part and the list of a
  // combo box draw on different ones.
  QPalette pickerColours = limit_->palette();
  for (QPalette::ColorRole role : {QPalette::Button, QPalette::Base, QPalette::Window})
    pickerColours.setColor(role, colours.input);
  for (QPalette::ColorRole role : {QPalette::ButtonText, QPalette::Text, QPalette::WindowText})
    pickerColours.setColor(role, colours.ink);
  pickerColours.setColor(QPalette::Highlight, colours.accent);
  limit_->setPalette(pickerColours);
  // Items go in exactly in the order of limitChoices(), without data attached. The row index is
  // thus the only link to a limit: limitOf() reads it on a choice and limitChoice() supplies it
  // for display, so extra or sorted items would break both.
  for (const Presenter::LimitChoice& choice : Presenter::limitChoices()) {
    limit_->addItem(QString::fromStdString(choice.label));
  }
  // activated is emitted for a choice by the user and not for setCurrentIndex(), so showing the
  // model's limit in apply() does not request that limit again.
  connect(limit_, &QComboBox::activated, this, [this](int index) {
    parts_.model.run(
        parts_.model.setCacheLimit(Presenter::limitOf(static_cast<std::size_t>(index))));
    // The picker keeps no choice of its own: it shows the new one once the model has it.
    apply();
  });
  // The row widget is kept as well as its detail, because the whole row is hidden while the cache
  // settings are unknown.
  const SettingsLayout::Row limitRow = SettingsLayout::changingRow("File data limit", {}, limit_);
  limitRow_ = limitRow.widget;
  limitDetail_ = limitRow.detail;
  page->addWidget(limitRow_);
  location_ = new FlatButton("Change\u2026", false);
  // A plain call on the model, with no operation passed to run() as the other cache buttons do.
  connect(location_, &QAbstractButton::clicked, this,
          [this] { parts_.model.chooseCacheLocation(); });
  const SettingsLayout::Row locationRow =
      SettingsLayout::changingRow("Cache location", {}, location_);
  locationRow_ = locationRow.widget;
  locationDetail_ = locationRow.detail;
  page->addWidget(locationRow_);
  page->addWidget(SettingsLayout::note(qText(Presenter::kCacheNote)));
  notice_ = SettingsLayout::note({});
  page->addWidget(notice_);

  page->addWidget(SettingsLayout::divider());
  page->addWidget(SettingsLayout::groupHeader("Offline access"));
  offline_ = new FlatButton("Manage", false);
  connect(offline_, &QAbstractButton::clicked, this, [this] {
    // The callback may be left empty, and calling an empty std::function throws, hence the test
    // here and before the other callbacks.
    if (parts_.openOfflineFiles) parts_.openOfflineFiles();
  });
  const SettingsLayout::Row offline =
      SettingsLayout::changingRow({}, qText(Presenter::kOfflineDetail), offline_);
  offlineTitle_ = offline.title;
  page->addWidget(offline.widget);

  page->addWidget(SettingsLayout::divider());
  page->addWidget(SettingsLayout::groupHeader("Developer access"));
  keys_ = new FlatButton("Manage keys", false);
  connect(keys_, &QAbstractButton::clicked, this, [this] {
    if (parts_.openAccessKeys) parts_.openAccessKeys();
  });
  // Both texts of this row are fixed, so only its button is kept, for enabling.
  page->addWidget(SettingsLayout::row("Access keys", qText(Presenter::kKeysDetail), keys_));

  page->addWidget(SettingsLayout::divider());
  page->addWidget(SettingsLayout::groupHeader("Saved changes"));
  review_ = new FlatButton("Review", false);
  // Opens nothing itself: it sets a flag in the model's surfaces.
  connect(review_, &QAbstractButton::clicked, this,
          [this] { parts_.model.surfaces.showSavedChanges.set(true); });
  const SettingsLayout::Row saved =
      SettingsLayout::changingRow(qText(LinuxTexts::kOnThisMac.onLinux), {}, review_);
  savedDetail_ = saved.detail;
  page->addWidget(saved.widget);

  page->addWidget(SettingsLayout::divider());
  page->addWidget(SettingsLayout::groupHeader("Network"));
  page->addWidget(pageText(qText(Presenter::kNetworkNote)));
  auto* picker = new QWidget;
  auto* pickerRow = new QHBoxLayout(picker);
  pickerRow->setContentsMargins(0, 0, 0, 0);
  pickerRow->setSpacing(12);
  pickerRow->addWidget(TextLabel::make(13, QFont::Normal, colours.ink, "Transfer speed"));
  // Starts with no segment selected; apply() selects the one the model reports. The label order
  // must match the indices policyOf() and policyIndex() use. Pressing the second segment, for
  // example, sends index 1 through policyOf(1) into the model, and the resulting change runs
  // policyChanged().
  policy_ = new SegmentedChoice(
      {qText(Presenter::kPolicyLabels[0]), qText(Presenter::kPolicyLabels[1])}, std::nullopt);
  policy_->setAccessibleName("Transfer speed");
  connect(policy_, &SegmentedChoice::pressed, this, [this](int index) {
    // Choosing the policy in force changes nothing, so nothing is saved.
    parts_.model.network.policy.set(Presenter::policyOf(static_cast<std::size_t>(index)));
  });
  pickerRow->addWidget(policy_);
  pickerRow->addStretch();
  page->addWidget(picker);
  policyDescription_ = SettingsLayout::note({});
  page->addWidget(policyDescription_);

  page->addWidget(SettingsLayout::divider());
  page->addWidget(SettingsLayout::groupHeader("Search"));
  shortcutKey_ =
      TextLabel::make(14, QFont::Medium, colours.ink, qText(LinuxTexts::kSearchKey.onLinux));
  const SettingsLayout::Row shortcut =
      SettingsLayout::changingRow("Global shortcut", {}, shortcutKey_);
  shortcutDetail_ = shortcut.detail;
  page->addWidget(shortcut.widget);

  page->addWidget(SettingsLayout::divider());
  page->addWidget(SettingsLayout::groupHeader(qText(LinuxTexts::kFinderGroup.onLinux)));
  finderText_ = pageText();
  page->addWidget(finderText_);
  // Has no label yet: setupButton() decides in apply() both the wording and whether the button
  // appears at all.
  setup_ = new FlatButton({}, false);
  connect(setup_, &QAbstractButton::clicked, this, [this] {
    if (parts_.setup) parts_.setup();
  });
  // Left alignment keeps the button at its natural width, where the column would otherwise stretch
  // it across the page.
  page->addWidget(setup_, 0, Qt::AlignLeft);

  page->addWidget(SettingsLayout::divider());
  page->addWidget(SettingsLayout::groupHeader("This session"));
  traffic_ = pageText();
  page->addWidget(traffic_);
}

// Redraws everything from a single snapshot, so the rows agree with one another whichever value
// changed. It keeps nothing between calls and may be repeated freely once build() has run.
void AdvancedSettingsPage::apply() {
  const Presenter::Facts facts = factsOf(parts_.model);
  usageTitle_->setText(QString::fromStdString(Presenter::usageTitle(facts)));
  usageDetail_->setText(QString::fromStdString(Presenter::usageDetail(facts)));
  // This detail was built empty, so it is shown explicitly once it has text. The other changing
  // details below are treated the same way.
  usageDetail_->setVisible(true);
  // One flag governs refresh, limit and location together; clearing has its own rule in
  // clearEnabled().
  const bool controls = Presenter::cacheControlsEnabled(facts);
  refresh_->setEnabled(controls);
  clear_->setText(QString::fromStdString(Presenter::clearLabel(facts)));
  clear_->setEnabled(Presenter::clearEnabled(facts));

  limitRow_->setVisible(facts.cacheSettings.has_value());
  locationRow_->setVisible(facts.cacheSettings.has_value());
  limit_->setEnabled(controls);
  location_->setEnabled(controls);
  {
    // Silences the picker while the model's limit is put into it, so that the update cannot pass
    // for a choice. The enclosing braces end the silence as soon as the index is set.
    const QSignalBlocker quiet(limit_);
    // With no matching choice the index becomes -1, which leaves the picker without a current
    // item; a choice of 2 selects the third item.
    const std::optional<std::size_t> choice = Presenter::limitChoice(facts);
    limit_->setCurrentIndex(choice ? static_cast<int>(*choice) : -1);
  }
  limitDetail_->setText(QString::fromStdString(Presenter::limitDetail(facts)));
  limitDetail_->setVisible(true);
  // The settings may be read only when present. Without them the label keeps its last path, but
  // its row has been hidden above.
  if (facts.cacheSettings) {
    locationDetail_->setText(QString::fromStdString(facts.cacheSettings->directory.string()));
    locationDetail_->setVisible(true);
  }
  // Visibility follows the presence of a notice, so once it is cleared the line takes no room in
  // the layout.
  notice_->setText(QString::fromStdString(facts.cacheNotice.value_or("")));
  notice_->setVisible(facts.cacheNotice.has_value());

  offlineTitle_->setText(QString::fromStdString(Presenter::offlineTitle(facts)));
  // Offline files and access keys share one rule; the review button is not covered by it and stays
  // enabled.
  offline_->setEnabled(Presenter::sheetsEnabled(facts));
  keys_->setEnabled(Presenter::sheetsEnabled(facts));
  savedDetail_->setText(qText(Presenter::savedChangesDetail(facts)));
  savedDetail_->setVisible(true);

  policy_->select(static_cast<int>(Presenter::policyIndex(facts)));
  policyDescription_->setText(qText(Presenter::policyDescription(facts)));

  shortcutDetail_->setText(qText(Presenter::shortcutDetail(facts)));
  shortcutDetail_->setVisible(true);
  finderText_->setText(QString::fromStdString(facts.extensionMessage));
  // No value means there is nothing to set up from here: the label is emptied and the button
  // hidden.
  const std::optional<std::string_view> setup = Presenter::setupButton(facts);
  setup_->setText(qText(setup.value_or("")));
  setup_->setVisible(setup.has_value());
  traffic_->setText(QString::fromStdString(Presenter::traffic(facts)));
}

// Saves before redrawing, and redraws even when nothing was saved. Qt's isHidden() concerns the
// page's own hidden state, which is not the same as isVisible() being false: a page can be
// unhidden inside a parent that is not visible.
void AdvancedSettingsPage::policyChanged() {
  // Only while the page is shown: a page being replaced saves nothing.
  if (!isHidden() && parts_.applyNetworkPolicy) parts_.applyNetworkPolicy();
  apply();
}

}  // namespace varnex
