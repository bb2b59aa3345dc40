/*
 * Makes the factories that hosts call to open history, offline files and saved changes. Each call
 * builds a new presenter, gives it to a new view and returns the view to the host. The two helpers
 * serve both factories, so these sheets are built alike in either host. The factories hold
 * references, not copies, of what they are given.
 */
#include "VarnexKessa/AppPanels.h"

#include <QDialog>

#include "VarnexKessa/panels/view/HistoryView.h"
#include "VarnexKessa/panels/view/OfflineFilesView.h"
#include "VarnexKessa/panels/view/SavedChangesView.h"

namespace varnex {
namespace {

using Dismiss = std::function<void()>;

std::unique_ptr<QWidget> history(KessaModel& model, ModelServices& services,
                                 const kessa::FileEntry& entry, Dismiss done) {
  // The view owns the presenter, so destroying the sheet ends both.
  auto view = std::make_unique<HistoryView>(
      std::make_unique<HistoryPresenter>(model, services.executor, services.workers, entry));
  // The sheet is a dialog of its own: Done, or a new connection, closes it through the host.
  QObject::connect(view.get(), &QDialog::finished, [done = std::move(done)] {
    // An empty done is allowed; calling an empty std::function would throw.
    if (done) done();
  });
  return view;
}

std::unique_ptr<QWidget> savedChanges(KessaModel& model, ModelServices& services,
                                      FileChooser& chooser, Dismiss done) {
  // Unlike history, this view takes done itself, so no finished signal is connected here.
  return std::make_unique<SavedChangesView>(
      std::make_unique<SavedChangesPresenter>(model, services.executor, services.workers, chooser,
                                              services.desktop),
      std::move(done));
}

}  // namespace

PanelFactory AppPanels::sheets(ModelServices& services, FileChooser& chooser) {
  // Starts from the account sheets and sets three members on top of them.
  PanelFactory factory = PanelFactory::withAccountSheets();
  // The model comes with each call here, so only services must outlive the factory.
  factory.history = [&services](KessaModel& model, const kessa::FileEntry& entry, Dismiss done) {
    return history(model, services, entry, std::move(done));
  };
  factory.offlineFiles = [&services](KessaModel& model, Dismiss done) -> std::unique_ptr<QWidget> {
    return std::make_unique<OfflineFilesView>(
        std::make_unique<OfflineFilesPresenter>(model, services.executor, services.workers),
        std::move(done));
  };
  factory.savedChanges = [&services, &chooser](KessaModel& model, Dismiss done) {
    return savedChanges(model, services, chooser, std::move(done));
  };
  return factory;
}

BrowserSheetFactory AppPanels::browserSheets(KessaModel& model, ModelServices& services,
                                             FileChooser& chooser) {
  // The model is captured by reference, since the browser's callbacks do not pass one: this
  // factory is tied to that model and must not be called after it is gone.
  return {.history = [&model, &services](
                         const kessa::FileEntry& entry,
                         Dismiss done) { return history(model, services, entry, std::move(done)); },
          .settings = {},
          .savedChanges =
              [&model, &services, &chooser](Dismiss done) {
                return savedChanges(model, services, chooser, std::move(done));
              }};
}

}  // namespace varnex
