// Extended attributes of open files. The system names attributes without a namespace
// ("com.example.tag"); Linux lets ordinary programs keep them only in its "user." namespace, so
// every name is stored there with that prefix (docs/file-export.md). Stateless; safe for
// concurrent use.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Bytes.h"

namespace kessa {

class ExtendedAttributes {
 public:
  // The name under which the file system keeps the attribute `name`.
  static std::string storedName(std::string_view name);

  // Creates or replaces the attribute `name` of the file open as `descriptor`. Throws
  // std::system_error with the call's errno (ENOTSUP where the file system keeps none).
  static void set(int descriptor, std::string_view name, ByteView value);

  // The value of the attribute `name`, or none when the file has no such attribute. Throws
  // std::system_error for any other failure.
  static std::optional<Bytes> get(int descriptor, std::string_view name);

  // The names of the file's attributes, without the stored prefix, in the file system's order;
  // attributes of other namespaces are left out. Throws std::system_error.
  static std::vector<std::string> names(int descriptor);

  // Removes the attribute `name`; false when there was none. Throws std::system_error.
  static bool remove(int descriptor, std::string_view name);
};

}  // namespace kessa
