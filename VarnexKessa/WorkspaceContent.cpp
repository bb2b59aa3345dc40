/*
 * Makes the workspace window's content as a factory, in one of two forms. The simple form is a
 * stack of two pages, sign-in panel and drive list, that turns its page whenever the session's
 * connection reports a change. The full form joins the drive browser to its presenters and views:
 * the presenter's `changed` callback redraws the window view, and the app's return to the front is
 * passed to the browser. Both share one way of building the sign-in panel, and both work on
 * references to the model, so the model must outlive them.
 */
#include "VarnexKessa/WorkspaceContent.h"

#include <QGuiApplication>
#include <QPointer>
#include <QStackedLayout>
#include <QVBoxLayout>

#include "VarnexKessa/AppPanels.h"
#include "VarnexKessa/WorkspacePlaceholder.h"
#include "VarnexKessa/app/Subscription.h"
#include "VarnexKessa/browser/BrowserDragAndDrop.h"
#include "VarnexKessa/browser/BrowserEdits.h"
#include "VarnexKessa/browser/BrowserSheetsPresenter.h"
#include "VarnexKessa/browser/DriveBrowser.h"
#include "VarnexKessa/browser/DriveBrowserPresenter.h"
#include "VarnexKessa/browser/view/BannerView.h"
#include "VarnexKessa/browser/view/BrowserDragDrop.h"
#include "VarnexKessa/browser/view/BrowserSheetsView.h"
#include "VarnexKessa/browser/view/BrowserWindowView.h"
#include "VarnexKessa/browser/view/QtFileChooser.h"
#include "VarnexKessa/model/ModelSession.h"
#include "VarnexKessa/panels/view/FileExportView.h"
#include "VarnexKessa/panels/view/FileSyncView.h"
#include "VarnexKessa/panels/view/ImportQueueView.h"
#include "VarnexKessa/shell/QuietButton.h"
#include "VarnexKessa/shell/Theme.h"
#include "VarnexKessa/shell/ViewParts.h"

namespace varnex {

namespace {

// The sign-in panel of the signed-out workspace, with "Connect with access key", which requests
// the connection sheet.
QWidget* signInPanel(KessaModel& model, BrowserSignIn& browserSignIn,
                     SignInView::LinkOpener openLink) {
  auto* panel = new QWidget;
  auto* column = new QVBoxLayout(panel);
  column->addWidget(new SignInView(model, browserSignIn, std::move(openLink)), 1);
  auto* key = new QuietButton("Connect with access key");
  key->setFont(Theme::font(12));
  column->addWidget(key, 0, Qt::AlignHCenter);
  column->addSpacing(24);
  // The panel is the connection's context, so the connection ends with the panel. The lambda holds
  // the model by reference and only sets a flag there; the sheet itself is opened by whoever
  // watches that flag.
  QObject::connect(key, &QAbstractButton::clicked, panel,
                   [&model] { model.surfaces.showConnection.set(true); });
  return panel;
}

// The browser and its views, made together and gone together: the views first, then the
// presenter, the browser and the chooser they use.
class BrowserWorkspace : public QWidget {
 public:
  // Each member is built from the ones before it, so the initialisers follow the declaration
  // order. `signIn` arrives without a parent and gets one when it is added to the layout of the
  // view's sign-in slot.
  BrowserWorkspace(KessaModel& model, ModelServices& services, WorkspaceActions actions,
                   QWidget* signIn)
      : chooser_(this),
        browser_(model, services.settings, services.executor, services.workers, chooser_),
        edits_(browser_, model),
        sheets_(browser_, edits_, model, services.executor, services.workers),
        transfers_(browser_, model, services.executor, services.workers),
        presenter_(
            browser_, model,
            {.search = std::move(actions.search), .statusPanel = std::move(actions.statusPanel)}),
        view_(new BrowserWindowView(presenter_, presenter_.previews(), this)) {
    new BrowserSheetsView(sheets_, *view_, AppPanels::browserSheets(model, services, chooser_));
    new BrowserBanners(model, *view_->bannerSlot(), *view_->savedChangesSlot());
    BrowserDragDrop::connect(*view_, transfers_,
                             DragMimeData::nestedLoop(services.executor, services.workers));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view_);
    view_->signInSlot()->layout()->addWidget(signIn);
    view_->placePanel(0, new FileSyncView(model));
    view_->placePanel(1, new FileExportView(model));
    auto* imports = new ImportQueueView(model);
    view_->placePanel(2, imports);
    // The callback is stored in the view and could be called after the import panel has gone; the
    // QPointer is null by then and the call does nothing. The flag is inverted: when the stack
    // scrolls (true) the list is unbounded (false), otherwise the list is bounded.
    view_->stackScrolls = [imports = QPointer<ImportQueueView>(imports)](bool scrolls) {
      if (imports) imports->setListBounded(!scrolls);
    };
    // Set once the slots and panels are filled, so a change never redraws a half-built window. The
    // refresh by hand below draws the first state, as nothing reported before this point reached
    // the view.
    presenter_.changed = [this] { view_->refresh(); };
    view_->refresh();
    // The sixth trigger of a listing: the app coming back to the front.
    connect(qApp, &QGuiApplication::applicationStateChanged, this,
            [this](Qt::ApplicationState state) {
              // Other states, such as inactive or hidden, are ignored.
              if (state == Qt::ApplicationActive) browser_.applicationBecameActive();
            });
    // Comes last, so that whatever the browser does on being shown finds the callback and the
    // views in place. The destructor's removed() is its counterpart.
    browser_.shown();
  }
  // The order matters. Clearing `changed` first keeps removed() from redrawing the view through
  // the presenter. The view is a child widget, which QWidget's own destructor would delete only
  // after the members below are gone, while the view still refers to the presenter; deleting it
  // here avoids that, and also takes it off the parent's list of children, so it is not deleted
  // twice.
  ~BrowserWorkspace() override {
    presenter_.changed = nullptr;
    browser_.removed();
    delete view_;
  }

 private:
  // Declaration order is construction order, and destruction runs backwards: the presenter goes
  // before the browser it uses, and the browser before the chooser. Moving a field means checking
  // which others it is built from.
  QtFileChooser chooser_;
  DriveBrowser browser_;
  BrowserEdits edits_;
  BrowserSheetsPresenter sheets_;
  BrowserDragAndDrop transfers_;
  DriveBrowserPresenter presenter_;
  BrowserWindowView* view_;
};

// The sign-in panel or the drives, switched at every change of the session.
class PlaceholderRoot : public QWidget {
 public:
  PlaceholderRoot(KessaModel& model, BrowserSignIn& browserSignIn, SignInView::LinkOpener openLink)
      : model_(model), pages_(new QStackedLayout(this)) {
    QWidget* signedOut = signInPanel(model, browserSignIn, std::move(openLink));
    ViewParts::fill(*signedOut, Theme::current().background);
    // The order of adding gives the page numbers apply() relies on: 0 for the sign-in panel, 1 for
    // the drives.
    pages_->addWidget(signedOut);
    pages_->addWidget(new WorkspacePlaceholder(model));
    subscriptions_.push_back(model_.session.connection.subscribe([this](auto&) { apply(); }));
    apply();
  }

 private:
  // Reads the current connection instead of the reported value, so the same code serves the
  // constructor's first call and later changes.
  void apply() { pages_->setCurrentIndex(model_.session.connection.get().signedIn() ? 1 : 0); }

  KessaModel& model_;
  QStackedLayout* pages_;
  // Declared last and so destroyed first, while the model reference and the page stack are still
  // there.
  std::vector<Subscription> subscriptions_;
};

}  // namespace

WorkspaceContent placeholderWorkspace(BrowserSignIn& browserSignIn,
                                      SignInView::LinkOpener openLink) {
  // `openLink` is held by value and copied for each content made, so the factory can be called
  // again. The window's actions are not used: the placeholder's Settings button goes through the
  // model.
  return [&browserSignIn, openLink](KessaModel& model, WorkspaceActions) {
    return std::make_unique<PlaceholderRoot>(model, browserSignIn, openLink);
  };
}

WorkspaceContent browserWorkspace(ModelServices& services, BrowserSignIn& browserSignIn,
                                  SignInView::LinkOpener openLink) {
  // The sign-in panel is built anew for each workspace, which takes it over in its constructor.
  return [&services, &browserSignIn, openLink](KessaModel& model, WorkspaceActions actions) {
    return std::make_unique<BrowserWorkspace>(model, services, std::move(actions),
                                              signInPanel(model, browserSignIn, openLink));
  };
}

}  // namespace varnex
