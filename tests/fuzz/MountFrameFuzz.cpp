// Both ends of the mount channel fed the input as what arrives from the other end, one frame
// after another until the input ends or a frame fails (which ends the channel). The journal
// host's side: each body decoded as a request, its slot of the content region taken (with a
// region and without one) and put through the checks of every operation of the mount service's
// table; any bytes must give requests or KessaFailure. The mount helper's side: each body read
// by the journal bridge, with a content region, as the reply to a request (a stat, a read, a
// write in turn, every other read shown in place, each byte of it looked at); any bytes must give
// replies or errors. Never a crash, never a byte outside the region.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <atomic>

#include "KessaCore/drive/JournalMountService.h"
#include "KessaCore/drive/MountFrame.h"
#include "KessaCore/drive/MountRequest.h"
#include "KessaCore/drive/MountRequestChecks.h"
#include "KessaCore/drive/MountSlots.h"
#include "KessaCore/records/KessaFailure.h"
#include "native-smb/mount/JournalBridge.h"
#include "platform/ContentRegion.h"
#include "platform/MountChannel.h"
#include "platform/UniqueFd.h"
#include "tests/fuzz/FuzzTarget.h"

namespace {

// Every operation's checks, whatever the request names, and the destination's, which "rename"
// checks once its source was found.
void check(const kessa::MountRequest& request) {
  const auto attempt = [](auto body) {
    try {
      body();
    } catch (const kessa::KessaFailure&) {
    }
  };
  for (const kessa::MountOperation& operation : kessa::JournalMountService::operations()) {
    attempt([&] { operation.check(request); });
  }
  attempt([&] { kessa::MountRequestChecks::checkedPath(request.destination); });
}

// A memory file holding the input, read from its start: it may exceed a pipe's buffer.
kessa::UniqueFd inputFile(const std::uint8_t* data, std::size_t size) {
  kessa::UniqueFd input(::memfd_create("mount-input", MFD_CLOEXEC));
  if (!input.valid()) return input;
  if (size > 0 && ::write(input.get(), data, size) != static_cast<ssize_t>(size)) return {};
  ::lseek(input.get(), 0, SEEK_SET);
  return input;
}

kessa::ContentRegion region() {
  return kessa::ContentRegion::create(kessa::MountChannel::kContentSlots,
                                      static_cast<std::size_t>(kessa::MountChannel::kMaximumIO));
}

void hostReads(const std::uint8_t* data, std::size_t size, const kessa::MountSlots& slots) {
  kessa::UniqueFd input = inputFile(data, size);
  if (!input.valid()) return;
  // As the journal host reads: one buffer kept from frame to frame.
  kessa::Bytes buffer;
  try {
    while (auto body = kessa::readMountFrame(input.get(), buffer)) {
      kessa::MountRequest request = kessa::MountRequest::decode(*body);
      slots.take(request);
      check(request);
      kessa::MountResponse reply;
      reply.bytes = kessa::Bytes(request.bytes ? request.bytes->size() : 0);
      slots.place(request, reply);
    }
  } catch (const kessa::KessaFailure&) {
  }
}

std::atomic<std::uint8_t> looked{0};

void helperReads(const std::uint8_t* data, std::size_t size) {
  kessa::UniqueFd replies = inputFile(data, size);
  kessa::UniqueFd requests(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  if (!replies.valid() || !requests.valid()) return;
  nativemount::JournalBridge bridge(std::move(requests), std::move(replies),
                                    nativemount::IoErrorLog::standardError,
                                    nativemount::JournalBridge::kHeldWriteIdle, region());
  nativemount::BridgeRequest asked[3];
  asked[0].operation = "stat";
  asked[0].path = "/";
  asked[1].operation = "read";
  asked[1].inode = "i";
  asked[1].length = 1;
  asked[2].operation = "write";
  asked[2].inode = "i";
  asked[2].bytes = kessa::Bytes(3, 'w');
  nativemount::BridgeResponse reply;
  std::array<std::uint8_t, 2> into{};
  // Every frame takes at least 5 bytes: one call more than that many reaches the end.
  std::uint8_t seen = 0;
  for (std::size_t call = 0; call <= size / 5 + 1; ++call) {
    if (call % 6 == 4) {
      bridge.readInPlace(asked[1], [&](std::span<const std::uint8_t> data) {
        for (const std::uint8_t byte : data) seen ^= byte;
      });
    } else {
      bridge.call(asked[call % 3], reply, into);
    }
  }
  // Stored, so the reads of the bytes looked at are kept.
  looked.store(seen, std::memory_order_relaxed);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const kessa::MountSlots slots(region());
  hostReads(data, size, slots);
  hostReads(data, size, kessa::MountSlots());
  helperReads(data, size);
  return 0;
}
