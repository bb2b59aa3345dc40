// What the account call tells about the signed-in account. Immutable value.
#pragma once

#include <optional>
#include <string>

#include "KessaCore/records/JournalAccountBinding.h"

namespace kessa {

struct AccountSessionInfo {
  std::optional<std::string> email;
  // Present when the service reported a journal realm.
  std::optional<JournalAccountBinding> journalBinding;
};

}  // namespace kessa
