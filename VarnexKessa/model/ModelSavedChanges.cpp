/*
 * Folds the last check's failure and each drive's entry into three flags, and finds an entry by
 * its drive.
 */
#include "VarnexKessa/model/ModelSavedChanges.h"

#include "KessaCore/journal/JournalInspector.h"

namespace varnex {

ModelSavedChanges::ModelSavedChanges()
    : summary(
          [this] {
            Summary made;
            // A failed check says nothing about the journals, so it raises all three flags at
            // once; the loop can only raise flags, never clear one.
            made.saved = made.own = made.attention = savedChangesIssue.get().has_value();
            for (const kessa::SavedDriveChanges& entry : savedChanges.get()) {
              const bool protect = entry.needsProtection();
              made.saved = made.saved || protect;
              // Without a failed check, a lone foreign journal that needs protection gives saved
              // and attention, but not own.
              made.own = made.own || (protect && !ofAnotherAccount(entry));
              made.attention = made.attention || entry.issue ||
                               (entry.inspection && entry.inspection->blocked > 0);
            }
            return made;
          },
          savedChanges, savedChangesIssue) {}

bool ModelSavedChanges::ofAnotherAccount(const kessa::SavedDriveChanges& entry) {
  return entry.issue == kessa::JournalInspector::kForeignJournal;
}

// The pointer reaches into the list savedChanges holds, so use it before that list next changes.
const kessa::SavedDriveChanges* ModelSavedChanges::entry(const std::string& drive) const {
  for (const kessa::SavedDriveChanges& candidate : savedChanges.get()) {
    if (candidate.id == drive) return &candidate;
  }
  return nullptr;
}

}  // namespace varnex
