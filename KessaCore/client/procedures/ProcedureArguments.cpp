#include "KessaCore/client/procedures/ProcedureArguments.h"

#include <cmath>

namespace kessa {
namespace {

Json toJson(const ProcedureValue& value) {
  return std::visit(
      [](const auto& item) -> Json {
        if constexpr (std::is_same_v<std::decay_t<decltype(item)>, double>) {
          // The JSON library would write null in its place; nothing may be sent then.
          if (!std::isfinite(item)) {
            throw EncodingError("JSON cannot represent a number that is not finite.");
          }
        }
        return Json(item);
      },
      value);
}

}  // namespace

Json procedureArgumentsJson(const ProcedureArguments& arguments) {
  Json object = Json::object();
  for (const auto& [key, value] : arguments) object[key] = toJson(value);
  return object;
}

std::string procedureBody(std::string_view action, Json arguments) {
  arguments["action"] = std::string(action);
  return json::write(arguments);
}

}  // namespace kessa
