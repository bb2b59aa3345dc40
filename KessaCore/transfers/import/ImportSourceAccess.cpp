/*
 * Holds one flag under the mutex that only goes from false to true, so cancellation cannot be
 * undone.
 */
#include "KessaCore/transfers/import/ImportSourceAccess.h"

namespace kessa {

void ImportSourceAccess::cancel() {
  MutexLock lock(mutex_);
  cancelled_ = true;
}

bool ImportSourceAccess::cancelled() const {
  MutexLock lock(mutex_);
  return cancelled_;
}

void ImportSourceAccess::check() const {
  if (cancelled()) throw Cancelled();
}

}  // namespace kessa
