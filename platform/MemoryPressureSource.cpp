/*
 * Keeps the choice of watcher out of the interface's header; the caller owns the result and starts
 * it.
 */
#include "platform/MemoryPressureSource.h"

#include "platform/PsiMemoryPressureSource.h"

namespace kessa {

std::unique_ptr<MemoryPressureSource> MemoryPressureSource::system() {
  return std::make_unique<PsiMemoryPressureSource>();
}

}  // namespace kessa
