// Optional on a ServedFileSystem: a volume label; without one (or with an empty one) the server
// reports the share's name. Safe for concurrent use.
#pragma once

#include <string>

namespace served {

class LabelReader {
 public:
  virtual ~LabelReader() = default;

  virtual std::string label() = 0;
};

}  // namespace served
