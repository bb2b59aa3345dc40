// The journal host's end of the content region beside the mount channel (docs/mount-frames.md,
// "Content outside the frame"): a request naming a slot of the region has its write's data read
// from there, and its reply's data put there instead of into the frame. A host without a region
// answers every request in the frame's own form, and refuses a write whose data it cannot see.
// Immutable after construction; a slot's bytes are used only by the one request in flight that
// names it (the helper gives each request in flight a slot of its own), so requests answered at
// once never share one.
#pragma once

#include <optional>

#include "KessaCore/drive/MountRequest.h"
#include "KessaCore/drive/MountResponse.h"
#include "platform/ContentRegion.h"

namespace kessa {

class MountSlots {
 public:
  // No region: "slot" is ignored, so the helper learns that data stays in the frames.
  MountSlots() = default;
  explicit MountSlots(ContentRegion region) : region_(std::move(region)) {}

  // The region the host was handed, if any: descriptor MountChannel::kContentDescriptor when
  // the environment's MountChannel::kContentVariable is exactly "4", else none. Throws
  // KessaFailure 400 "Invalid content region." when that descriptor is no region of
  // MountChannel::kMaximumIO-byte slots (ContentRegion::adopt).
  static MountSlots fromEnvironment();

  bool holdsRegion() const { return region_.has_value(); }

  // Makes `request` what the operations read: a write's data, "slotBytes" bytes of its slot,
  // becomes its `bytes`, and a "read" gets its slot as `into`, where it puts its data. Throws
  // KessaFailure 500 "Invalid mount request." (which ends the channel, as any request that is not
  // one does) for a slot outside the region, "slotBytes" without a slot, beside "bytes", negative
  // or over a slot, or sent to a host without a region.
  void take(MountRequest& request) const;

  // For a request that named a slot of the region, on success: the reply names the slot, and
  // its data, when it has some, is put in the slot as "slotBytes" instead of "bytes". A failed
  // reply stays "status" alone; a request without a slot, or a host without a region, leaves
  // `reply` as it is. REQUIRES: take(request) succeeded.
  void place(const MountRequest& request, MountResponse& reply) const;

 private:
  std::optional<ContentRegion> region_;
};

}  // namespace kessa
