// A file opened from a ServedFileSystem (see Opener). Every failure is a std::system_error carrying
// a POSIX error number; the SMB server maps the number to an NT status. One handle may be used by
// several threads at once, so implementations are safe for concurrent use; close() is called
// once, after which other calls may fail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace served {

class File {
 public:
  virtual ~File() = default;

  // Ends the handle. Called once when the SMB handle closes or its connection ends.
  virtual void close() = 0;

  // Fills `buffer` with the bytes from `offset` on and returns how many it read. A count below
  // the buffer's size means the file ended there (0 at or past the end); it is never a failure.
  // Throws std::system_error for anything else (EINVAL for a negative offset, EIO...).
  virtual std::size_t readAt(std::span<std::uint8_t> buffer, std::int64_t offset) = 0;

  // The current size in bytes; the last known one when the file system cannot say now.
  virtual std::int64_t size() = 0;
};

}  // namespace served
