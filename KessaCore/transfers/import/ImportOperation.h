// What the pending request of an import does, so its reply can be applied: one of five cases,
// each but publish naming the node it concerns by ordinal. Stored inside checkpoints as
// {"<case>": {"_0": ordinal}} or {"publish": {}}. Immutable value.
#pragma once

#include <cstdint>

#include "platform/Json.h"

namespace kessa {

struct ImportOperation {
  // In their declared order; stored by name: never change.
  enum class Kind { create, write, metadata, publish, remove };

  Kind kind = Kind::create;
  std::int64_t ordinal = 0;  // unused for publish

  friend bool operator==(const ImportOperation&, const ImportOperation&) = default;

  // Keys that name no case are ignored. Throws DecodingError "Invalid number of keys found,
  // expected one." unless exactly one case key is present, and DecodingError when its value is
  // not an object or lacks the integer "_0".
  static ImportOperation fromJson(const Json& object);
  Json toJson() const;
};

}  // namespace kessa
