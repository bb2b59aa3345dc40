// Immutable bytes shared without copying by whatever keeps them (memory cache entries, the
// pieces a read is made of, follow-up work), whoever owns the buffer: a reply's Bytes or a
// file's ReadBuffer. Dereferences to the view of the bytes; copies share the owner. Safe for
// concurrent reading.
#pragma once

#include <memory>
#include <utility>

#include "platform/Bytes.h"

namespace kessa {

class SharedBytes {
 public:
  SharedBytes() = default;
  SharedBytes(std::shared_ptr<const Bytes> bytes)  // NOLINT: bytes shared already, as they are
      : view_(bytes ? ByteView(*bytes) : ByteView()), owner_(std::move(bytes)) {}

  // Takes `buffer` (Bytes, a ReadBuffer: anything with data() and size()) over.
  template <class Buffer>
  static SharedBytes owning(Buffer buffer) {
    auto owner = std::make_shared<const Buffer>(std::move(buffer));
    const ByteView view(owner->data(), owner->size());
    return SharedBytes(std::move(owner), view);
  }

  const ByteView& operator*() const { return view_; }
  const ByteView* operator->() const { return &view_; }
  explicit operator bool() const { return owner_ != nullptr; }

 private:
  SharedBytes(std::shared_ptr<const void> owner, ByteView view)
      : view_(view), owner_(std::move(owner)) {}

  ByteView view_;
  std::shared_ptr<const void> owner_;  // keeps the bytes of view_ alive
};

}  // namespace kessa
