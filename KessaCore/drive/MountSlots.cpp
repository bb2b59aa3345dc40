/*
 * Moves content between mount messages and the slots of a region handed over as a descriptor.
 * take() runs before the operation and checks the slot; place() runs after it and relies on that
 * check, so the order must hold. Without a region, take() lets a request without slotBytes through
 * untouched and place() changes nothing.
 */
#include "KessaCore/drive/MountSlots.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

#include "KessaCore/records/KessaFailure.h"
#include "platform/MountChannel.h"

namespace kessa {
namespace {

[[noreturn]] void invalid() {
  throw KessaFailure(KessaFailure::kInternal, "Invalid mount request.");
}

}  // namespace

MountSlots MountSlots::fromEnvironment() {
  const char* value = std::getenv(MountChannel::kContentVariable);
  // The text must match to the character: "04" means no region, not an error.
  if (value == nullptr ||
      std::string_view(value) != std::to_string(MountChannel::kContentDescriptor)) {
    return {};
  }
  try {
    return MountSlots(ContentRegion::adopt(UniqueFd(MountChannel::kContentDescriptor),
                                           static_cast<std::size_t>(MountChannel::kMaximumIO),
                                           MountChannel::kMaximumContentSlots));
  } catch (const std::exception&) {
    throw KessaFailure(KessaFailure::kInvalidInput, "Invalid content region.");
  }
}

void MountSlots::take(MountRequest& request) const {
  // Without a region a slot is only a question, answered by leaving it out of the reply.
  if (!region_ && !request.slotBytes) return;
  const bool inRegion = region_ && request.slot && *request.slot >= 0 &&
                        static_cast<std::size_t>(*request.slot) < region_->slots();
  // Without a region this line is reached only when slotBytes is set; inRegion is then false, so a
  // named slot is refused.
  if (request.slot && !inRegion) invalid();
  // A read's data goes straight into its slot.
  if (request.slot && request.operation() == "read") {
    request.into = region_->slot(static_cast<std::size_t>(*request.slot));
  }
  if (!request.slotBytes) return;
  if (!inRegion || request.bytes || *request.slotBytes < 0 ||
      static_cast<std::size_t>(*request.slotBytes) > region_->slotBytes()) {
    invalid();
  }
  const std::span<const std::uint8_t> slot = region_->slot(static_cast<std::size_t>(*request.slot));
  // The data is copied out. A slotBytes of 0 gives bytes that are present but empty, which
  // MountStreams::write accepts, unlike absent ones.
  request.bytes.emplace(slot.begin(), slot.begin() + *request.slotBytes);
}

void MountSlots::place(const MountRequest& request, MountResponse& reply) const {
  if (!region_ || !request.slot || reply.status) return;
  reply.slot = request.slot;
  // Data too large for a slot stays in the reply's bytes, although the reply already names the
  // slot.
  if (!reply.bytes || reply.bytes->size() > region_->slotBytes()) return;
  const std::span<std::uint8_t> slot = region_->slot(static_cast<std::size_t>(*request.slot));
  std::copy(reply.bytes->begin(), reply.bytes->end(), slot.begin());
  reply.slotBytes = static_cast<std::int64_t>(reply.bytes->size());
  reply.bytes.reset();
}

}  // namespace kessa
