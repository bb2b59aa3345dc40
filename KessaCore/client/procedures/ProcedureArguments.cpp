#include "KessaCore/client/procedures/ProcedureArguments.h"

#include <cmath>
#include <stdexcept>

namespace kessa {
namespace {

Json toJson(const ProcedureValue& value) {
  return std::visit(
      [](const auto& item) -> Json {
        if constexpr (std::is_same_v<std::decay_t<decltype(item)>, double>) {
          // The JSON library would write null in its place; nothing may be sent then.
          if (!std::isfinite(item)) {
            throw std::invalid_argument("JSON cannot represent a number that is not finite.");
          }
        }
        return Json(item);
      },
      value);
}

}  // namespace

std::string procedureBody(std::string_view action, const ProcedureArguments& arguments) {
  Json body = Json::object();
  for (const auto& [key, value] : arguments) body[key] = toJson(value);
  body["action"] = std::string(action);
  return json::write(body);
}

const std::string* textArgument(const ProcedureArguments& arguments, const std::string& key) {
  auto found = arguments.find(key);
  if (found == arguments.end()) return nullptr;
  return std::get_if<std::string>(&found->second);
}

}  // namespace kessa
