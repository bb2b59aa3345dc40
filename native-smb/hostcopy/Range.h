// Copies a byte range from one open file into another through the file-system contract, one
// chunk at a time: the server-side copy of the SMB server uses it. Stateless; safe for
// concurrent use (the files' own rules apply to the files).
#pragma once

#include <cstddef>
#include <cstdint>
#include <system_error>

#include "native-smb/interface/File.h"
#include "native-smb/interface/WritableFile.h"

namespace hostcopy {

class Range {
 public:
  // Bytes moved per read and per write, and the largest buffer a copy holds.
  static constexpr std::size_t kChunk = 1'048'576;

  struct Result {
    // Bytes read and written before the copy ended.
    std::uint64_t copied = 0;
    // Empty on success; else the failure that ended the copy.
    std::error_code error;
  };

  // Copies `count` bytes from `source` at `sourceOffset` to `destination` at
  // `destinationOffset`, reading and writing chunks of at most kChunk bytes, each written before
  // the next is read. A negative offset or count fails with negativeError() and touches neither
  // file, even with a count of 0; a count of 0 otherwise succeeds without touching them. A
  // source that ends inside the range gives a short `copied` and no error. A std::system_error
  // from either file ends the copy with the bytes copied before it and its code; other
  // exceptions pass through.
  static Result copy(served::WritableFile& destination, served::File& source,
                     std::int64_t destinationOffset, std::int64_t sourceOffset, std::int64_t count);

  // The error of a negative offset or count: "hostcopy: negative offset or length".
  static std::error_code negativeError();
};

}  // namespace hostcopy
