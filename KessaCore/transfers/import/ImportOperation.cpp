/*
 * Stores an operation as an object whose single case key tells its kind. Both directions use the
 * same name table, indexed by the enum value.
 */
#include "KessaCore/transfers/import/ImportOperation.h"

#include <array>
#include <optional>
#include <string_view>

namespace kessa {
namespace {

// The order must match Kind: index 3 is both "publish" and Kind::publish.
constexpr std::array<std::string_view, 5> kNames = {"create", "write", "metadata", "publish",
                                                    "remove"};

}  // namespace

ImportOperation ImportOperation::fromJson(const Json& object) {
  if (!object.is_object()) throw DecodingError("expected an object");
  std::optional<std::size_t> found;
  std::size_t count = 0;
  for (std::size_t index = 0; index < kNames.size(); ++index) {
    if (object.contains(kNames[index])) {
      found = index;
      ++count;
    }
  }
  // Counting all case keys, rather than stopping at the first, rejects an object that holds both
  // "create" and "write".
  if (count != 1) throw DecodingError("Invalid number of keys found, expected one.");
  const Json& value = object.at(kNames[*found]);
  if (!value.is_object()) throw DecodingError("expected an object");
  ImportOperation operation;
  operation.kind = static_cast<Kind>(*found);
  if (operation.kind != Kind::publish)
    operation.ordinal = json::required<std::int64_t>(value, "_0");
  return operation;
}

Json ImportOperation::toJson() const {
  Json value = Json::object();
  if (kind != Kind::publish) value["_0"] = ordinal;
  return {{std::string(kNames[static_cast<int>(kind)]), value}};
}

}  // namespace kessa
