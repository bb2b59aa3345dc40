/*
 * Poses the settings window on its General, Storage and Advanced sections, the last also scrolled.
 * Each state signs the shared model in with the same sample account, drives and cache figures, and
 * then builds a new window over it, so the order in which the states are drawn does not matter.
 * Actions that would reach outside, such as opening links or signing out, are given as empty or do
 * nothing.
 */
#include "VarnexKessa/screenshots/SettingsShots.h"

#include <QApplication>
#include <QScrollBar>
#include <string>
#include <tuple>

#include "VarnexKessa/account/view/KessaSettingsView.h"
#include "VarnexKessa/launcher/view/PanelFactory.h"
#include "VarnexKessa/model/KessaModel.h"
#include "VarnexKessa/model/ModelServices.h"

namespace varnex {
namespace {

// A session that is never used: the client is made but sends nothing while the states are drawn.
void signedIn(KessaModel& model, ModelServices& services) {
  // Made once and kept: later states find the client in the model, and one that was there before
  // is not replaced. The fields below are written again each time.
  if (!model.session.client.get()) {
    model.session.client.set(services.clients({.endpoint = "https://drive.example.com",
                                               .token = "screenshots",
                                               .binding = std::nullopt,
                                               .policyFile = model.policyURL(),
                                               .supportFolder = model.supportFolder()}));
  }
  model.session.accountEmail.set("ada@example.com");
  model.session.needsSignIn.set(false);
  model.surfaces.error.set(std::nullopt);
  // Sizes chosen to read well: 1,288,490,188 bytes is 1.2 GiB cut to a whole byte, and
  // 3,221,225,472 is exactly 3 GiB.
  model.catalog.drives.set({{std::string(32, 'a'), "Work", 1'288'490'188, 120},
                            {std::string(32, 'b'), "Photos", 3'221'225'472, 2400}});
  // Only Work gets a mount state, so the window has one mounted drive and one that is not.
  model.catalog.mountStates.set({{std::string(32, 'a'), ModelCatalog::kMounted}});
  // 734,003,200 bytes is 700 MiB and 52,428,800 is 50 MiB. The settings that follow set no limit
  // of their own, only an effective one of 10 GiB.
  model.network.cacheUsage.set(
      kessa::ContentCacheUsage{.bytes = 734'003'200, .previewBytes = 52'428'800});
  model.network.cacheSettings.set(
      kessa::ContentCacheSettings{.directory = "/home/ada/.cache/varnex-kessa/Varnex Kessa Cache",
                                  .limitBytes = std::nullopt,
                                  .effectiveLimitBytes = 10'737'418'240});
  model.network.cacheNotice.set(std::nullopt);
  model.transfers.offlineCopies.set({{"a:/Plans/roadmap.pdf", {}}, {"a:/Plans/budget.xlsx", {}}});
  model.catalog.extensionMessage.set(
      "The drive helper is ready. Your drives open in the file manager.");
  model.catalog.mountAvailable.set(true);
  model.catalog.setupCompleted.set(true);
  model.network.traffic.set({.receivedBytes = 48'234'496, .sentBytes = 3'145'728});
}

std::unique_ptr<QWidget> window(KessaModel& model, ModelServices& services, BrowserSignIn& signIn,
                                const char* section, bool scrolled) {
  signedIn(model, services);
  const PanelFactory panels = PanelFactory::withAccountSheets();
  auto view = std::make_unique<KessaSettingsView>(
      SettingsWindowParts{.general = {.model = model,
                                      .browserSignIn = signIn,
                                      .openLink = [](const std::string&) {},
                                      .settings = services.settings,
                                      .signOut = {},
                                      .dismiss = {},
                                      .appearanceChanged = {}},
                          .executor = services.executor,
                          .workers = services.workers,
                          .refresh = {},
                          .sheets = {.accessKeys = panels.accessKeys,
                                     .offlineFiles = panels.offlineFiles,
                                     .savedChanges = panels.savedChanges},
                          .setup = {},
                          .applyNetworkPolicy = [] {}});
  view->choose(section);
  // A fixed size also marks the view as resized, so drawPicture keeps it and does not shrink the
  // window to its size hint.
  view->resize(KessaSettingsView::kWidth, KessaSettingsView::kHeight);
  if (scrolled) {
    // Shown offscreen so that the scroll view knows its page's height, then scrolled halfway
    // (these parts give no refresh, so showing it starts none).
    view->setAttribute(Qt::WA_DontShowOnScreen);
    view->show();
    QApplication::processEvents();
    QScrollBar* bar = view->pageScroll().verticalScrollBar();
    // The maximum is known only after the events above have laid the page out. If the page fits
    // its view the maximum is 0, and the picture shows the top.
    bar->setValue(bar->maximum() / 2);
  }
  return view;
}

}  // namespace

std::vector<ScreenshotState> settingsShots(KessaModel& model, ModelServices& services,
                                           BrowserSignIn& signIn) {
  std::vector<ScreenshotState> states;
  for (const auto& [name, section, scrolled] :
       {std::tuple{"settings-general", "General", false},
        std::tuple{"settings-storage", "Storage", false},
        std::tuple{"settings-advanced", "Advanced", false},
        std::tuple{"settings-advanced-scrolled", "Advanced", true}}) {
    // `name` is copied into the state, and `section` points to a string literal, so both stay
    // valid after the loop. The model, services and sign-in are held by reference and must outlive
    // the states.
    states.push_back({name, [&model, &services, &signIn, section, scrolled] {
                        return window(model, services, signIn, section, scrolled);
                      }});
  }
  return states;
}

}  // namespace varnex
