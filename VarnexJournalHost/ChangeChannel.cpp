/*
 * Adopts an inherited pipe and signals through it, with the environment deciding whether the
 * channel exists at all.
 */
#include "VarnexJournalHost/ChangeChannel.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <system_error>

#include "KessaCore/records/KessaFailure.h"

namespace kessa::journalhost {

std::optional<ChangeChannel> ChangeChannel::fromEnvironment() {
  const char* value = std::getenv(kVariable);
  if (value == nullptr || std::string_view(value) != "3") return std::nullopt;
  struct stat facts {};
  if (::fstat(kDescriptor, &facts) != 0 || !S_ISFIFO(facts.st_mode)) {
    throw KessaFailure(KessaFailure::kInvalidInput, "Invalid change notification channel.");
  }
  // Ownership is taken only after the check, so a refusal leaves the descriptor open.
  return ChangeChannel(UniqueFd(kDescriptor));
}

void ChangeChannel::notify() const {
  const unsigned char notice = 0x01;
  for (;;) {
    const ssize_t wrote = ::write(pipe_.get(), &notice, 1);
    if (wrote == 1) return;
    // An interrupted write sent nothing, so repeating it cannot duplicate the notice.
    if (wrote < 0 && errno == EINTR) continue;
    // A zero return sets no errno, hence EIO.
    throw std::system_error(wrote < 0 ? errno : EIO, std::generic_category(), "change channel");
  }
}

}  // namespace kessa::journalhost
