/*
 * Builds the calls that list, create and revoke access keys; each function only pairs a procedure
 * name with its arguments and sends nothing.
 */
#include "KessaCore/client/procedures/AccessKeyProcedures.h"

namespace kessa {

Procedure<std::optional<std::vector<AccessKey>>> AccessKeyProcedures::keys() {
  return {"keys", {}};
}

Procedure<std::optional<CreatedKey>> AccessKeyProcedures::create(const std::string& label,
                                                                 const std::string& scope,
                                                                 const std::string& drive) {
  // "drives" is a list, so the single drive is wrapped in one.
  return {"create_key",
          {{"label", label}, {"scope", scope}, {"drives", std::vector<std::string>{drive}}}};
}

Procedure<std::optional<Done>> AccessKeyProcedures::revoke(const std::string& id) {
  return {"revoke_key", {{"id", id}}};
}

}  // namespace kessa
