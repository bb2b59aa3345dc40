// Optional on a ServedFileSystem: a rename that may refuse an existing target. Without it the
// server checks the target with stat first. Same error and thread-safety rules as ServedFileSystem.
#pragma once

#include <string>

namespace served {

class OptionRenamer {
 public:
  virtual ~OptionRenamer() = default;

  // As ServedFileSystem::rename, but with `replace` false an existing target fails with EEXIST.
  virtual void renameWithOptions(const std::string& from, const std::string& to, bool replace) = 0;
};

}  // namespace served
