// The kernel's memory-pressure source: silent where the pressure file is missing, and stopped
// cleanly where the kernel grants a trigger.
#include <gtest/gtest.h>

#include "platform/PsiMemoryPressureSource.h"
#include "tests/support/Files.h"
#include "tests/support/TemporaryDirectory.h"

namespace kessa {
namespace {

using testing::TemporaryDirectory;

TEST(PsiMemoryPressureSourceTest, WithoutThePressureFileNothingIsWatched) {
  TemporaryDirectory root;
  PsiMemoryPressureSource source(root / "missing");
  source.start([](MemoryPressureSource::Level) { FAIL() << "no notice expected"; });
  EXPECT_FALSE(source.watching());
}

TEST(PsiMemoryPressureSourceTest, DestructionWakesAWatcherBlockedOnTheKernel) {
  auto source = std::make_unique<PsiMemoryPressureSource>();
  source->start([](MemoryPressureSource::Level) {});
  if (!source->watching()) GTEST_SKIP() << "the kernel grants no pressure trigger here";
  // The watcher waits without a time-out while there is no pressure; a hang here is the failure.
  source.reset();
}

}  // namespace
}  // namespace kessa
