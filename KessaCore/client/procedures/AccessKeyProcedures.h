// The catalogue's procedures on access keys for scripts and agents. Their replies may be null,
// which the caller takes as no result. Stateless; safe for concurrent use.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "KessaCore/client/procedures/AccessKey.h"
#include "KessaCore/client/procedures/CreatedKey.h"
#include "KessaCore/client/procedures/Done.h"
#include "KessaCore/client/procedures/Procedure.h"

namespace kessa {

class AccessKeyProcedures {
 public:
  static Procedure<std::optional<std::vector<AccessKey>>> keys();
  // A key with `scope` "read" or "write" for the one drive `drive`.
  static Procedure<std::optional<CreatedKey>> create(const std::string& label,
                                                     const std::string& scope,
                                                     const std::string& drive);
  static Procedure<std::optional<Done>> revoke(const std::string& id);
};

}  // namespace kessa
