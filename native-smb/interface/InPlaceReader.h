// Optional on a File: a read that shows its bytes where they already are, for a front end that
// only passes them on (the FUSE front end's reply), which then needs no buffer of its own and no
// copy into it; without it the front end reads into a buffer (File::readAt). Same error and
// thread-safety rules as File.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

namespace served {

class InPlaceReader {
 public:
  virtual ~InPlaceReader() = default;

  using Use = std::function<void(std::span<const std::uint8_t>)>;
  // Calls `use` once with the bytes from `offset` on, at most `length` of them (fewer: the file
  // ended there), valid only until `use` returns. Fails as File::readAt does, and then does not
  // call `use`; an exception of `use` passes through.
  virtual void readInPlace(std::int64_t offset, std::size_t length, const Use& use) = 0;
};

}  // namespace served
