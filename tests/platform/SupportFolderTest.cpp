/*
 * Checks how the default folder follows XDG_DATA_HOME and HOME, with scoped guards changing the
 * process environment and restoring it in reverse order.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/SupportFolder.h"

namespace kessa {
namespace {

// Sets an environment variable for one test and puts the old value back.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const char* value) : name_(name) {
    // The value is copied, since setenv may invalidate the pointer from getenv.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedVariable() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  // Empty means the variable was unset, which differs from set to an empty text.
  std::optional<std::string> old_;
};

TEST(SupportFolderTest, FollowsTheDataHome) {
  ScopedVariable home("HOME", "/home/ada");
  {
    ScopedVariable data("XDG_DATA_HOME", "/data");
    EXPECT_EQ(SupportFolder::defaultPath(), "/data/Varnex Kessa");
  }
  {
    // A relative data home is ignored in favour of the folder under HOME.
    ScopedVariable data("XDG_DATA_HOME", "relative");
    EXPECT_EQ(SupportFolder::defaultPath(), "/home/ada/.local/share/Varnex Kessa");
  }
  ScopedVariable noHome("HOME", nullptr);
  ScopedVariable noData("XDG_DATA_HOME", nullptr);
  EXPECT_THROW(SupportFolder::defaultPath(), std::runtime_error);
}

}  // namespace
}  // namespace kessa
