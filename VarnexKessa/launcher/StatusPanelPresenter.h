// What the tray item's status panel shows, read from the model and the import queue each time
// the panel is drawn, and its drive actions. Main thread only; the model and the queue must
// outlive it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "KessaCore/transfers/import/ImportQueue.h"
#include "VarnexKessa/launcher/ConnectionBadge.h"
#include "VarnexKessa/model/KessaModel.h"

namespace varnex {

enum class PanelScheme { system, light, dark };

struct StatusPanelState {
  struct DriveRow {
    std::string id;
    std::string name;
    std::string mountLine;  // the mount point, else the model's status text
    bool ejectable = false;
    std::string openLabel;   // "Open <name> in File Manager"
    std::string ejectLabel;  // "Eject <name>"
  };
  struct NetworkColumn {
    std::string title;
    std::string rate;   // "—" up to 1,024 bytes per second
    std::string total;  // "<bytes> this session"
  };

  std::string accountLine;
  ConnectionBadge badge;
  bool showsReview = false;  // "Review saved changes"
  std::vector<DriveRow> drives;
  double driveListHeight = 0;  // 0 without drives ("Connect to see your drives.")
  NetworkColumn download;
  NetworkColumn upload;
  std::optional<std::string> setupRow;  // "Set Up Kessa" or "Repair file manager access"
};

class StatusPanelPresenter {
 public:
  static constexpr double kDriveRowHeight = 59;
  static constexpr double kDriveSpacing = 7;
  static constexpr std::int64_t kLeastShownRate = 1025;
  static constexpr const char* kNoDrives = "Connect to see your drives.";

  StatusPanelPresenter(KessaModel& model, const kessa::ImportQueue& imports)
      : model_(model), imports_(imports) {}

  StatusPanelState state() const;

  // The drive's folder opened in the file manager (mounting it first when needed).
  void open(const std::string& drive) { model_.mountDrive(drive, std::nullopt, true, false); }
  void eject(const std::string& drive) { model_.eject(drive); }
  // Opens the workspace through `openKessa`, then asks it for the saved-changes panel.
  void reviewSavedChanges(const std::function<void()>& openKessa);

  // 59 for one drive, 125 for two or more (more scroll), 0 for none.
  static double driveListHeight(std::size_t drives);
  static std::string rateText(std::int64_t bytesPerSecond);
  static std::string totalText(std::int64_t bytes);
  // "Dark" is dark, "System" follows the desktop, any other text is light.
  static PanelScheme schemeOf(const std::string& appearance);

 private:
  KessaModel& model_;
  const kessa::ImportQueue& imports_;
};

}  // namespace varnex
