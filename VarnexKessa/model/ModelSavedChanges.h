// The model's saved changes: what each drive's write journal on this computer holds (the saved
// changes store's inspection of every drive folder), the failure of the last check, whether a
// keep-both recovery runs, and the facts the views show from them as a derived value. Owned by
// KessaModel, whose operations (refreshSavedChanges, the recoveries, ejecting, signing out)
// change it; main thread only, as every part of the model.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "KessaCore/recovery/SavedDriveChanges.h"
#include "VarnexKessa/app/Derived.h"
#include "VarnexKessa/app/Observed.h"

namespace varnex {

class ModelSavedChanges {
 public:
  // What the saved changes amount to, as the views show it.
  struct Summary {
    // Changes may exist only on this computer: the check failed, a journal could not be read,
    // or a change waits.
    bool saved = false;
    // As `saved`, without the journals of another account (ofAnotherAccount): this session can
    // neither upload nor lose them, so they hold up no sign-out or change of account.
    bool own = false;
    // The check failed, a journal could not be read, or a change is blocked.
    bool attention = false;
    bool operator==(const Summary&) const = default;
  };

  ModelSavedChanges();
  ModelSavedChanges(const ModelSavedChanges&) = delete;
  ModelSavedChanges& operator=(const ModelSavedChanges&) = delete;

  // Per drive folder, in the store's order.
  Observed<std::vector<kessa::SavedDriveChanges>> savedChanges;
  // The text of the last failed check; none after a check that succeeded.
  Observed<std::optional<std::string>> savedChangesIssue;
  Observed<bool> recoveringSavedChanges{false};

  // Derived from savedChanges and savedChangesIssue.
  Derived<Summary> summary;

  bool hasSavedChanges() const { return summary.get().saved; }
  bool hasOwnSavedChanges() const { return summary.get().own; }
  bool savedChangesNeedAttention() const { return summary.get().attention; }
  // The drive's journal belongs to another account and holds changes that wait (the saved
  // changes store's kForeignJournal): kept as it is, its drive not mounted for this account.
  static bool ofAnotherAccount(const kessa::SavedDriveChanges& entry);
  // The entry of `drive`; none without one.
  const kessa::SavedDriveChanges* entry(const std::string& drive) const;
};

}  // namespace varnex
