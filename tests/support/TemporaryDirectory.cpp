/*
 * Makes a uniquely named folder under the system's temporary directory and removes it with all its
 * contents on destruction.
 */
#include "tests/support/TemporaryDirectory.h"

#include <stdlib.h>

#include <string>
#include <system_error>

namespace kessa::testing {

TemporaryDirectory::TemporaryDirectory() {
  std::string pattern = (std::filesystem::temp_directory_path() / "kessa-test-XXXXXX").string();
  // mkdtemp writes the chosen name over the X's, so it needs a writable buffer.
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::system_error(errno, std::generic_category(), "mkdtemp");
  }
  path_ = pattern;
}

TemporaryDirectory::~TemporaryDirectory() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace kessa::testing
