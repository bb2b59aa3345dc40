// The readiness answer for each transport and each state of the system's module registry, with
// the texts as this build shows them on Linux.
#include <gtest/gtest.h>

#include <stdexcept>

#include "VarnexKessa/mount/ExtensionStatus.h"

namespace varnex {
namespace {

class PosedModules : public FileSystemModules {
 public:
  explicit PosedModules(std::vector<FileSystemModule> modules, bool fails = false)
      : modules_(std::move(modules)), fails_(fails) {}
  std::vector<FileSystemModule> installed() const override {
    // Counted before the throw, so a query that fails still shows up as asked.
    ++asked_;
    if (fails_) throw std::runtime_error("The registry is unavailable.");
    return modules_;
  }
  // Mutable because installed() is const and the cases are too; each case has its own instance, so
  // its count starts at 0.
  mutable int asked_ = 0;

 private:
  std::vector<FileSystemModule> modules_;
  bool fails_;
};

TEST(ExtensionStatusTest, EachTransportAndRegistryGivesItsAnswer) {
  const std::string id = ExtensionStatus::kExtensionIdentifier;
  struct Case {
    const char* name;
    bool helper;
    PosedModules modules;
    bool enabled;
    std::string message;
  };
  // The helper case gets a registry that throws, so a ready answer can only come from not asking
  // it. In the "switched off first" case the enabled entry of another identifier must not count,
  // and of the two entries with the right identifier the first, which is off, decides over the
  // later one that is on.
  const Case cases[] = {
      {"helper", true, PosedModules({}, true), true,
       "Ready to connect your drives to the file manager."},
      {"query fails", false, PosedModules({}, true), false,
       "Unable to check the file system extension: The registry is unavailable."},
      {"none installed", false, PosedModules({}), false,
       "The drive helper is missing from Varnex Kessa\u2019s folder. Install Varnex Kessa again "
       "and "
       "reopen it."},
      {"switched off first", false, PosedModules({{"other", true}, {id, false}, {id, true}}), false,
       "Turn on FUSE on this computer: install the fuse3 package and let your user open "
       "/dev/fuse."},
      {"switched on", false, PosedModules({{id, true}}), true, "Enabled"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ExtensionStatus status = ExtensionStatus::check(c.helper, c.modules);
    EXPECT_EQ(status.enabled, c.enabled);
    EXPECT_EQ(status.message, c.message);
    if (c.helper) {
      // A correct message alone would not show this: a failed query could have been swallowed on
      // the way.
      EXPECT_EQ(c.modules.asked_, 0);
    }
  }
  // Linux has no registry: without the helper, the "not registered" answer.
  EXPECT_FALSE(ExtensionStatus::check(false, FileSystemModules::none()).enabled);
}

}  // namespace
}  // namespace varnex
