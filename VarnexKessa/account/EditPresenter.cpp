/*
 * Turns the sheet's intent and typed name into its texts and the request Create sends. request()
 * asks canCreate() itself, so a press that slips past a stale button still sends nothing.
 */
#include "VarnexKessa/account/EditPresenter.h"

#include "KessaCore/client/procedures/DriveProcedures.h"
#include "platform/UnicodeText.h"

namespace varnex {

std::optional<EditIntent> EditPresenter::intentOf(std::string_view raw) {
  if (raw == "drive") return EditIntent::drive;
  if (raw == "fork") return EditIntent::fork;
  return std::nullopt;
}

std::string_view EditPresenter::rawValue(EditIntent intent) {
  return intent == EditIntent::fork ? "fork" : "drive";
}

std::string_view EditPresenter::title() const {
  return intent_ == EditIntent::fork ? "Fork drive" : "New drive";
}

std::optional<std::string_view> EditPresenter::line() const {
  if (intent_ == EditIntent::fork) return kForkLine;
  return std::nullopt;
}

bool EditPresenter::canCreate(const Facts& facts) const {
  if (facts.busy || kessa::UnicodeText::trimmingBlanksAndNewlines(name).empty()) return false;
  // Only a fork depends on the selection: with the name "a" and no drive selected, a new drive
  // passes and a fork does not.
  return intent_ != EditIntent::fork || !facts.selectedDrive.empty();
}

std::optional<kessa::Procedure<std::optional<kessa::Drive>>> EditPresenter::request(
    const Facts& facts) const {
  if (!canCreate(facts)) return std::nullopt;
  // The name is passed as typed; canCreate() trims it only for its own test.
  return kessa::DriveProcedures::fromSheet(name, facts.selectedDrive, intent_ == EditIntent::fork);
}

}  // namespace varnex
