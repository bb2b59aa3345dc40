#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "VarnexKessa/model/ModelSurfaces.h"

namespace varnex {
namespace {

using Presented = std::optional<ModelSurfaces::PresentedError>;

// Each step changes the part's values; the error as a surface shows it afterwards, and what a
// follower of it heard: only changes of the result.
TEST(ModelSurfacesTest, TheErrorShowsOnTheActiveSurfaceUnlessTheConnectionSheetSpeaksForIt) {
  ModelTransfers transfers;
  ModelSurfaces surfaces(transfers);
  std::vector<Presented> heard;
  Subscription following =
      surfaces.presentedError.subscribe([&](const Presented& now) { heard.push_back(now); });

  const ModelSurfaces::PresentedError onWorkspace{AppSurface::workspace, "Refused."};
  const ModelSurfaces::PresentedError onSearch{AppSurface::search, "Refused."};
  struct Step {
    const char* what;
    std::function<void()> change;
    Presented presented;
    bool heard;
  };
  const Step steps[] = {
      {"an error", [&] { surfaces.error.set("Refused."); }, onWorkspace, true},
      {"the connection sheet: the workspace still shows it",
       [&] { surfaces.showConnection.set(true); }, onWorkspace, false},
      {"the search surface while the sheet is up",
       [&] { surfaces.activeSurface.set(AppSurface::search); }, std::nullopt, true},
      {"the sheet closes", [&] { surfaces.showConnection.set(false); }, onSearch, true},
      {"the same error again", [&] { surfaces.error.set("Refused."); }, onSearch, false},
      {"an operation starts: no bearing", [&] { surfaces.busy.set(true); }, onSearch, false},
      {"another error", [&] { surfaces.error.set("Gone."); },
       ModelSurfaces::PresentedError{AppSurface::search, "Gone."}, true},
      {"dismissed", [&] { surfaces.error.set(std::nullopt); }, std::nullopt, true},
      {"back to the workspace without an error",
       [&] { surfaces.activeSurface.set(AppSurface::workspace); }, std::nullopt, false},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    heard.clear();
    step.change();
    EXPECT_EQ(surfaces.presentedError.get(), step.presented);
    EXPECT_EQ(heard,
              step.heard ? std::vector<Presented>{step.presented} : std::vector<Presented>{});
  }
}

// Each step changes an operation or a transfer; whether the part is idle (nothing a sign-out
// would cut short) and whether the transfer slot is free for a job, and which of the two facts
// their followers heard of.
TEST(ModelSurfacesTest, IdleAndSlotFreeFollowTheOperationTheImportsAndTheSlot) {
  ModelTransfers transfers;
  ModelSurfaces surfaces(transfers);
  EXPECT_TRUE(surfaces.idle.get());
  EXPECT_TRUE(surfaces.slotFree.get());
  std::vector<std::string> heard;
  Subscription idle = surfaces.idle.subscribe([&](bool) { heard.push_back("idle"); });
  Subscription slot = surfaces.slotFree.subscribe([&](bool) { heard.push_back("slot"); });

  struct Step {
    const char* what;
    std::function<void()> change;
    bool idle;
    bool slotFree;
    std::vector<std::string> heard;
  };
  const Step steps[] = {
      {"an operation starts", [&] { surfaces.busy.set(true); }, false, false, {"idle", "slot"}},
      {"an import starts meanwhile", [&] { transfers.activeTransfers.set(1); }, false, false, {}},
      {"the operation ends; the import runs on",
       [&] { surfaces.busy.set(false); },
       false,
       true,
       {"slot"}},
      {"a second import", [&] { transfers.activeTransfers.set(2); }, false, true, {}},
      {"both imports end", [&] { transfers.activeTransfers.set(0); }, true, true, {"idle"}},
      {"a download's panel opens",
       [&] { transfers.choosingDownload.set(true); },
       true,
       false,
       {"slot"}},
      {"a job takes the slot as the panel closes",
       [&] {
         transfers.fileExport.set(FileExportState{.id = "job", .name = "a.txt"});
         transfers.choosingDownload.set(false);
       },
       true,
       false,
       {}},
      {"the status line changes: no bearing",
       [&] { surfaces.status.set("Connected"); },
       true,
       false,
       {}},
      {"the job ends", [&] { transfers.fileExport.set(std::nullopt); }, true, true, {"slot"}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    heard.clear();
    step.change();
    EXPECT_EQ(surfaces.idle.get(), step.idle);
    EXPECT_EQ(surfaces.slotFree.get(), step.slotFree);
    EXPECT_EQ(heard, step.heard);
  }
}

// The window says where the status panel is only on a desktop without a tray, until the user
// read it; a tray found later, or the notice read first, keeps it away.
TEST(ModelSurfacesTest, TheStatusPanelNoticeIsDueWithoutATrayUntilItIsRead) {
  struct Case {
    const char* what;
    bool missing;
    bool shown;
    bool due;
  };
  const Case cases[] = {
      {"a tray", false, false, false},
      {"no tray", true, false, true},
      {"no tray, the notice read", true, true, false},
      {"a tray, the notice read", false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ModelTransfers transfers;
    ModelSurfaces surfaces(transfers);
    int heard = 0;
    Subscription following = surfaces.statusPanelNoticeDue.subscribe([&](bool) { ++heard; });
    surfaces.statusPanelNoticeShown.set(c.shown);
    surfaces.statusItemMissing.set(c.missing);
    EXPECT_EQ(surfaces.statusPanelNoticeDue.get(), c.due);
    EXPECT_EQ(heard, c.due ? 1 : 0);
  }
}

}  // namespace
}  // namespace varnex
