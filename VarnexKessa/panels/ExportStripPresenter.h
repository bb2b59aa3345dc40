// The logic of the download progress strip, without Qt: which card shows for the model's transfer
// slot (the running download or keep-offline copy first, else its outcome sentence, else none),
// the card's texts and bar, and its two commands. It keeps no state of its own beyond what it
// derives from the model. Main thread only; the model must outlive it.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "VarnexKessa/app/Subscription.h"
#include "VarnexKessa/model/KessaModel.h"

namespace varnex {

class ExportStripPresenter {
 public:
  static constexpr const char* kSaving = "Saving ";
  static constexpr const char* kKeepingOffline = "Keeping offline: ";
  static constexpr const char* kPreparing = "Preparing folder\u2026";
  static constexpr const char* kFinishing = "Finishing download\u2026";
  static constexpr const char* kVerifying = "Verifying offline copy\u2026";
  static constexpr const char* kCancel = "Cancel";
  static constexpr const char* kDismiss = "Dismiss download status";

  enum class Card { none, progress, message };

  struct State {
    Card card = Card::none;
    // The progress card.
    std::string title;       // kSaving or kKeepingOffline, then the name as it stands
    bool preparing = false;  // a folder's size is not known yet: the spinner, no bar or lines
    double fraction = 0;     // completed / max(total, 1)
    std::string bytes;       // "<completed> of <total>"
    std::string finishing;   // empty until completed equals total
    // The message card.
    std::string message;
    bool operator==(const State&) const = default;
  };

  // `changed` is called after every change of state().
  ExportStripPresenter(KessaModel& model, std::function<void()> changed);
  ExportStripPresenter(const ExportStripPresenter&) = delete;
  ExportStripPresenter& operator=(const ExportStripPresenter&) = delete;

  const State& state() const { return state_; }
  // Cancel: asks the model's running transfer task to stop, nothing else; the progress card stays
  // until the model ends the transfer. Nothing without a running task.
  void cancel();
  // Dismiss: clears the model's outcome sentence.
  void dismiss();

 private:
  void apply();

  KessaModel& model_;
  const std::function<void()> changed_;
  State state_;
  std::vector<Subscription> subscriptions_;
};

}  // namespace varnex
