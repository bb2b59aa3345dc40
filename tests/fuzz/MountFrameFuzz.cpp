// The journal host's side of the mount channel fed the input as what arrives on its standard
// input: frames read one after another, each body decoded as a request and put through the
// checks a request passes before a drive is asked, until the input ends or a frame fails (which
// ends the channel). Any bytes must give requests or KessaFailure, never a crash.
#include <sys/mman.h>
#include <unistd.h>

#include "KessaCore/drive/MountFrame.h"
#include "KessaCore/drive/MountRequest.h"
#include "KessaCore/drive/MountRequestChecks.h"
#include "KessaCore/records/KessaFailure.h"
#include "platform/UniqueFd.h"
#include "tests/fuzz/FuzzTarget.h"

namespace {

void check(const kessa::MountRequest& request) {
  using Checks = kessa::MountRequestChecks;
  const auto attempt = [](auto body) {
    try {
      body();
    } catch (const kessa::KessaFailure&) {
    }
  };
  attempt([&] { Checks::checkedPath(request.path); });
  attempt([&] { Checks::checkedPath(request.destination); });
  attempt([&] { Checks::identity(request); });
  attempt([&] { Checks::checkReadRange(request); });
  attempt([&] { Checks::checkWriteRange(request); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A memory file, not a pipe: the input may exceed a pipe's buffer, and reads see it whole.
  kessa::UniqueFd input(::memfd_create("mount-input", MFD_CLOEXEC));
  if (!input.valid()) return 0;
  if (size > 0 && ::write(input.get(), data, size) != static_cast<ssize_t>(size)) return 0;
  ::lseek(input.get(), 0, SEEK_SET);
  try {
    while (auto body = kessa::readMountFrame(input.get())) {
      check(kessa::MountRequest::decode(*body));
    }
  } catch (const kessa::KessaFailure&) {
  }
  return 0;
}
