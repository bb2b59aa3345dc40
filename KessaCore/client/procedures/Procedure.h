// One remote procedure call of the catalogue: its action, its arguments, and, as the type
// parameter, the form its reply decodes into (std::optional<T> where the caller accepts null).
// KessaClient::call sends it. Immutable value.
#pragma once

#include <string>

#include "KessaCore/client/procedures/ProcedureArguments.h"

namespace kessa {

template <class Reply>
struct Procedure {
  std::string action;
  ProcedureArguments arguments;
};

}  // namespace kessa
