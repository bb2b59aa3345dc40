// The name a save dialog is offered for an item whose path comes from the cloud or a journal:
// only its last component, so that no outside text can point the dialog into another folder.
// Stateless.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace varnex {

class SuggestedName {
 public:
  // The last "/"-separated component of `path`; none when it is empty, "." or "..", or holds a
  // NUL (the dialog then starts from the entry's own name, which the model checks again).
  static std::optional<std::string> of(std::string_view path);
};

}  // namespace varnex
