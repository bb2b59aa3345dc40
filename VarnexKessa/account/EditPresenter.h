// The logic of the new-drive and fork sheet, without Qt: the intent, the name as typed, the
// sheet's own failure text, and from them and the model's facts the texts, whether "Create" acts
// and the request it sends. A fork needs a selected drive: without one "Create" does not act (a
// fork of "" is no drive). The view applies it and runs the request. One owner; main thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "KessaCore/client/procedures/Procedure.h"
#include "KessaCore/records/Drive.h"

namespace varnex {

enum class EditIntent { drive, fork };

class EditPresenter {
 public:
  struct Facts {
    bool busy = false;
    std::string selectedDrive;  // "" when no drive is selected
  };

  static constexpr std::string_view kForkLine =
      "File content is shared. Future changes stay separate.";

  // "drive" and "fork"; any other text is no intent.
  static std::optional<EditIntent> intentOf(std::string_view raw);
  static std::string_view rawValue(EditIntent intent);

  explicit EditPresenter(EditIntent intent) : intent_(intent) {}

  EditIntent intent() const { return intent_; }
  // "New drive" or "Fork drive".
  std::string_view title() const;
  // The fork's line; none for a new drive.
  std::optional<std::string_view> line() const;

  // Edited by the view.
  std::string name;
  // The last failure of this sheet; a later success leaves it, a later failure replaces it.
  std::optional<std::string> localError;

  // False while the name is blank (blanks, tabs and line breaks at either end aside), while the
  // model is busy, and for a fork while no drive is selected.
  bool canCreate(const Facts& facts) const;
  // "create_drive" or "fork" with the trimmed name and the selected drive; none while "Create"
  // does not act.
  std::optional<kessa::Procedure<std::optional<kessa::Drive>>> request(const Facts& facts) const;

 private:
  const EditIntent intent_;
};

}  // namespace varnex
