// The stable 64-digit name of one account's local data for one drive (the empty drive text names
// account-wide state). Write journals, offline copies, the import archive and the saved drive
// catalog are all stored under it. Stateless; safe for concurrent use.
#pragma once

#include <string>
#include <string_view>

#include "KessaCore/records/JournalAccountBinding.h"

namespace kessa {

class JournalIdentity {
 public:
  // Separates bound identities from every other digest. Every stored identity depends on it:
  // never change.
  static constexpr std::string_view kDomainLabel = "varnex-kessa-journal-identity-v1";

  // From the binding: the token takes no part, so the identity survives a renewed token.
  static std::string of(const JournalAccountBinding& binding, std::string_view drive);
  // Without a binding: from the endpoint's absolute text and the token.
  static std::string of(std::string_view endpoint, std::string_view token, std::string_view drive);
};

}  // namespace kessa
