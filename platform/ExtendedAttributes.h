// Extended attributes of open files. The system names attributes without a namespace
// ("com.example.tag"); Linux lets ordinary programs keep them only in its "user." namespace, so
// every name is stored there with that prefix (docs/file-export.md). Stateless; safe for
// concurrent use.
#pragma once

#include <string>
#include <string_view>

#include "platform/Bytes.h"

namespace kessa {

class ExtendedAttributes {
 public:
  // The name under which the file system keeps the attribute `name`.
  static std::string storedName(std::string_view name);

  // Creates or replaces the attribute `name` of the file open as `descriptor`. Throws
  // std::system_error with the call's errno (ENOTSUP where the file system keeps none).
  static void set(int descriptor, std::string_view name, ByteView value);
};

}  // namespace kessa
