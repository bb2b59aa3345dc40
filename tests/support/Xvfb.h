// An X server of a test's own: Xvfb with one screen, its display number read back through
// -displayfd, no TCP listener; killed with the object. One thread uses it.
#pragma once

#include <memory>
#include <string>

#include "tests/support/ChildProcess.h"

namespace kessa::testing {

class Xvfb {
 public:
  // `screen` as Xvfb takes it ("1600x900x24").
  explicit Xvfb(const std::string& screen);
  ~Xvfb();
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  // ":N", or empty when the server did not start within 30 s.
  const std::string& display() const { return display_; }

 private:
  std::unique_ptr<ChildProcess> server_;
  std::string display_;
};

}  // namespace kessa::testing
