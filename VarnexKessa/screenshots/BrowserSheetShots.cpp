/*
 * Builds the banner, sheet and alert pictures as named states, each a name paired with a function
 * that makes a new widget when called. Small factories turn a few posed values into such a
 * function, and the helpers put a banner on its strip, a presenter inside its view or the
 * connection form inside its frame. The move and connection pictures write to the shared model
 * before building their view, so those pictures depend on that write coming first. Dialogs are
 * made over a temporary window and cut loose from it before they are returned, which leaves the
 * caller as their owner.
 */
#include "VarnexKessa/screenshots/BrowserSheetShots.h"

#include <QVBoxLayout>

#include "VarnexKessa/account/view/ConnectionView.h"
#include "VarnexKessa/browser/BannerPresenter.h"
#include "VarnexKessa/browser/BrowserEdits.h"
#include "VarnexKessa/browser/MoveSheetPresenter.h"
#include "VarnexKessa/browser/NameSheetPresenter.h"
#include "VarnexKessa/browser/view/BannerView.h"
#include "VarnexKessa/browser/view/BrowserSheetsView.h"
#include "VarnexKessa/browser/view/DeleteConfirmation.h"
#include "VarnexKessa/browser/view/MoveSheetView.h"
#include "VarnexKessa/browser/view/NameSheetView.h"
#include "VarnexKessa/mount/MountRelease.h"
#include "VarnexKessa/shell/AlertSheet.h"
#include "VarnexKessa/shell/SheetDialog.h"
#include "VarnexKessa/shell/Theme.h"
#include "VarnexKessa/shell/ViewParts.h"

namespace varnex {

namespace {

// The mount banners are about this drive, made entries carry its id, and the move sheets put it
// alone in the catalog.
const kessa::Drive kWork{"d1", "Work", 0, 0};

// The inode is derived from the path, so entries with different paths differ in it too: "/Archive"
// as a folder gets the inode "i/Archive" and the kind "directory".
kessa::FileEntry entry(const std::string& path, bool folder) {
  kessa::FileEntry made;
  made.drive = kWork.id;
  made.path = path;
  made.inode = "i" + path;
  made.kind = folder ? "directory" : "file";
  return made;
}

// A strip of the content column's width on the browser's background, holding `banner`.
std::unique_ptr<QWidget> strip(const Banner& banner) {
  auto view = std::make_unique<QWidget>();
  // The side margins below take 20 each, which leaves the banner 840 of this width.
  view->setFixedWidth(880);
  ViewParts::fill(*view, Theme::current().panel);
  auto* layout = new QVBoxLayout(view.get());
  layout->setContentsMargins(20, 16, 20, 16);
  // The layout is already installed on the strip, so adding the banner makes the strip its parent
  // and owner.
  layout->addWidget(new BannerView(banner, {}));
  // As high as the column gives it at that width, its wrapped lines included.
  view->resize(880, layout->totalHeightForWidth(880));
  return view;
}

// A sheet presenter kept by the view that shows it.
template <class Sheet, class View>
class Held : public View {
 public:
  // The base is initialized before the member, so the view takes its reference while the parameter
  // still owns the presenter. The move then changes the owner but not the presenter's address, and
  // the reference stays good.
  explicit Held(std::unique_ptr<Sheet> sheet) : View(*sheet), sheet_(std::move(sheet)) {}

 private:
  // Goes before the view's base: its subscriptions then end on their own.
  std::unique_ptr<Sheet> sheet_;
};

// Stands in for the action the name and move presenters are given; it takes its text by value and
// ends without awaiting anything.
MainTask nothing(std::string) { co_return; }

// A question of the model as QtConfirm asks it over a window.
std::function<std::unique_ptr<QWidget>()> modelQuestion(Alert alert) {
  // The alert is copied into the function, so the temporary passed in may go and the question can
  // be built more than once.
  return [alert] {
    auto window = std::make_unique<QWidget>();
    auto sheet = std::make_unique<AlertSheet>(
        window.get(), QString::fromStdString(alert.message),
        QString::fromStdString(alert.information),
        std::vector<QString>{QString::fromStdString(alert.firstButton),
                             QString::fromStdString(alert.secondButton)},
        1);
    // The window dies when this function returns, and a Qt parent deletes its children. Without
    // this call a sheet parented to it would be deleted too, and the caller would hold a dangling
    // pointer.
    sheet->setParent(nullptr);
    return sheet;
  };
}

// The connection sheet in its frame, over `model` showing `failure` until the picture goes.
std::unique_ptr<QWidget> connection(KessaModel& model, std::optional<std::string> failure) {
  // Set before the view is built, so the view finds the failure from the start; an empty value
  // also clears an error left in the model by something else.
  model.surfaces.error.set(failure);
  auto window = std::make_unique<QWidget>();
  auto sheet = std::make_unique<SheetDialog>(window.get());
  auto* layout = new QVBoxLayout(sheet.get());
  layout->setContentsMargins(SheetDialog::kBorder, SheetDialog::kBorder, SheetDialog::kBorder,
                             SheetDialog::kBorder);
  layout->addWidget(new ConnectionView(model, [] {}));
  sheet->setParent(nullptr);
  sheet->adjustSize();
  // QWidget's destructor deletes the children before QObject emits destroyed, so the form is
  // already gone when the error is cleared. The model is held by reference and must outlive the
  // picture.
  QObject::connect(sheet.get(), &QObject::destroyed,
                   [&model] { model.surfaces.error.set(std::nullopt); });
  return sheet;
}

}  // namespace

// The states hold the model, the executor and the group by reference, so all three must outlive
// the returned vector and the pictures made from it.
std::vector<ScreenshotState> browserSheetShots(KessaModel& model, MainExecutor& executor,
                                               kessa::TaskGroup& workers) {
  const auto mount = [](std::string status, bool mounted, bool available) {
    return [status, mounted, available] {
      return strip(BannerPresenter::mountBanner(kWork, status, mounted, available));
    };
  };
  // This factory is gone by the time its states run. The inner function therefore copies the edit,
  // the text and the failure, while its references lead to the caller's executor and group, not to
  // anything local.
  const auto name = [&executor, &workers](BrowserEdit edit, std::string typed,
                                          std::optional<std::string> failure) {
    return [&executor, &workers, edit, typed, failure]() -> std::unique_ptr<QWidget> {
      auto sheet = std::make_unique<NameSheetPresenter>(edit, nothing, executor, workers);
      // Empty text leaves the presenter's own starting name alone, as the new location and new
      // folder sheets do.
      if (!typed.empty()) sheet->name.set(typed);
      sheet->error.set(failure);
      return std::make_unique<Held<NameSheetPresenter, NameSheetView>>(std::move(sheet));
    };
  };
  const auto move = [&model, &executor, &workers](std::string path,
                                                  std::vector<kessa::FileEntry> folders,
                                                  std::optional<std::string> failure) {
    return [&model, &executor, &workers, path, folders, failure]() -> std::unique_ptr<QWidget> {
      // The drives must be in the catalog before the presenter is made over the model. Nothing
      // here puts the earlier list back, so a later picture that needs other drives has to set
      // them itself.
      model.catalog.drives.set({kWork});
      auto sheet = std::make_unique<MoveSheetPresenter>(model, entry("/Reports/q1.txt", false),
                                                        nothing, executor, workers);
      // The path, the rows, the error and the end of loading are posed by hand, so the sheet shows
      // these values and not the result of a listing.
      sheet->path.set(path);
      sheet->folders.set(folders);
      sheet->error.set(failure);
      sheet->loading.set(false);
      return std::make_unique<Held<MoveSheetPresenter, MoveSheetView>>(std::move(sheet));
    };
  };
  const auto question = [](std::vector<kessa::FileEntry> entries) {
    return [entries]() -> std::unique_ptr<QWidget> {
      auto window = std::make_unique<QWidget>();
      auto sheet = std::make_unique<DeleteConfirmation>(*window, entries);
      // Cut loose for the same reason as the model's questions: the local window must not take the
      // confirmation with it.
      sheet->setParent(nullptr);
      return sheet;
    };
  };
  // Folder 2 stands before Folder 10, in number order; a plain string comparison would turn them
  // round, since "1" sorts before "2". The list goes to the sheet as it stands here.
  const std::vector<kessa::FileEntry> rootFolders = {
      entry("/Archive", true), entry("/Design reviews", true), entry("/Folder 2", true),
      entry("/Folder 10", true), entry("/Reports", true)};
  return {
      {"banner-offline",
       [] {
         // The clock text is fixed whatever time is passed in, so the picture does not change from
         // run to run.
         return strip(BannerPresenter::offlineNotice("Demo", 0, [](double) { return "11:42:07"; }));
       }},
      {"banner-sign-in-again", [] { return strip(BannerPresenter::signInAgain()); }},
      {"banner-mounted", mount(ModelCatalog::kMounted, true, true)},
      {"banner-mounting", mount(ModelCatalog::kMounting, false, true)},
      {"banner-not-mounted", mount(ModelCatalog::kNotMounted, false, true)},
      {"banner-mount-failed", mount(ModelCatalog::kMountFailed, false, true)},
      {"banner-setup-required", mount(ModelCatalog::kSetupRequired, false, false)},
      {"banner-saved-changes-waiting",
       [] { return strip(BannerPresenter::savedChangesBanner(false)); }},
      {"banner-saved-changes-attention",
       [] { return strip(BannerPresenter::savedChangesBanner(true)); }},
      {"sheet-rename", name(BrowserEdit::rename(entry("/Budget 2026.xlsx", false)),
                            "Budget 2026.xlsx", std::nullopt)},
      {"sheet-new-location", name(BrowserEdit::location(), "", std::nullopt)},
      {"sheet-new-folder", name(BrowserEdit::folder(), "", std::nullopt)},
      {"sheet-rename-error", name(BrowserEdit::rename(entry("/Budget 2026.xlsx", false)),
                                  "Report.pdf", BrowserEdits::taken("Report.pdf", false))},
      {"sheet-move-root", move("/", rootFolders, std::nullopt)},
      {"sheet-move-subfolder",
       move("/Archive/2024/Quarterly reports and their many appendices",
            {entry("/Archive/2024/Quarterly reports and their many appendices/Drafts", true)},
            std::nullopt)},
      {"sheet-move-error", move("/Archive", {}, std::string(KessaModel::kNotConnected))},
      {"sheet-move-empty", move("/Archive", {}, std::nullopt)},
      {"alert-error",
       [] {
         auto window = std::make_unique<QWidget>();
         // The returned pointer gets its owner at once; the call after it ends any tie to the
         // window, so that only one of them deletes the alert.
         std::unique_ptr<QWidget> alert(BrowserSheetsView::makeErrorAlert(
             *window, "Wait for this drive to finish mounting, then rename it."));
         alert->setParent(nullptr);
         return alert;
       }},
      {"sheet-delete-file", question({entry("/Budget 2026.xlsx", false)})},
      {"sheet-delete-folder", question({entry("/Archive", true)})},
      {"sheet-delete-files", question({entry("/a.txt", false), entry("/b.txt", false)})},
      {"sheet-delete-files-and-folder",
       question({entry("/a.txt", false), entry("/Archive", true), entry("/b.txt", false)})},
      {"alert-rename-location",
       [] {
         auto window = std::make_unique<QWidget>();
         std::unique_ptr<QWidget> dialog(BrowserSheetsView::makeRenameLocation(*window, "Work"));
         dialog->setParent(nullptr);
         return dialog;
       }},
      // Questions of the model, as the app asks them (QtConfirm): the second button confirms.
      {"alert-confirm",
       modelQuestion({"Some changes are still on this computer.",
                      "Ejecting pauses their upload. The saved changes stay on this computer and "
                      "resume when you mount this drive with the same connection.",
                      "Keep mounted", "Eject and keep changes"})},
      {"alert-sign-out", modelQuestion(KessaModel::signOutAlert())},
      {"alert-no-app", modelQuestion(KessaModel::noApplicationAlert("plan.blend"))},
      // A mount the service stopped listing that the model could not eject.
      {"alert-unlisted-mount",
       [] {
         auto window = std::make_unique<QWidget>();
         std::unique_ptr<QWidget> alert(BrowserSheetsView::makeErrorAlert(
             *window,
             QString::fromStdString(
                 "\u201cArchive\u201d is no longer in your account and could not be ejected. " +
                 std::string(MountRelease::kBusyVolume))));
         alert->setParent(nullptr);
         return alert;
       }},
      // The connection sheet as the app opens it over its window, and after the service refused
      // the key.
      {"sheet-connection", [&model] { return connection(model, std::nullopt); }},
      {"sheet-connection-refused", [&model] { return connection(model, KessaModel::kKeyRefused); }},
  };
}

}  // namespace varnex
