// The limits of the mount channel between the mount helper and its journal host, which both ends
// hold to (docs/mount-frames.md). Constants and a stateless helper; safe for concurrent use.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/JsonFrame.h"

namespace kessa {

struct MountChannel {
  // The largest body of one frame, request or reply. Fixed by the protocol: never change.
  static constexpr std::size_t kMaximumFrame = 4194304;
  // The largest data of one read or one write. Fixed by the protocol: never change.
  static constexpr std::int64_t kMaximumIO = 1048576;
  // The frames of both directions, over pipes.
  static constexpr JsonFrame kFrame{kMaximumFrame};

  // The content region beside the pipes (ContentRegion, docs/mount-frames.md): the helper makes
  // it with kContentSlots slots of kMaximumIO bytes and hands it to the host as descriptor
  // kContentDescriptor, named by the variable kContentVariable holding exactly "4"; the host
  // takes a region of 1 to kMaximumContentSlots slots. Those bounds are seen by both programs:
  // never change them.
  static constexpr const char* kContentVariable = "VARNEX_CONTENT_FD";
  static constexpr int kContentDescriptor = 4;
  static constexpr std::size_t kContentSlots = 8;
  static constexpr std::size_t kMaximumContentSlots = 16;

  // Enlarges the pipe of `fd` to hold a frame of kMaximumFrame bytes where the system allows it,
  // so that a reply of a mebibyte crosses in one write and one wakeup instead of one per 64 KiB.
  // Only a hint: a system that caps pipes lower (pipe-max-size for a user without the privilege)
  // keeps the largest size it grants, or its default; nothing is thrown.
  static void enlargePipe(int fd);
};

}  // namespace kessa
