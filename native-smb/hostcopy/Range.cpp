/*
 * Moves a byte range between two open files through one reused buffer, reporting how far it got
 * along with the error that stopped it.
 */
#include "native-smb/hostcopy/Range.h"

#include <algorithm>
#include <string>
#include <vector>

namespace hostcopy {
namespace {

class RangeCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "hostcopy"; }
  std::string message(int) const override { return "hostcopy: negative offset or length"; }
};

}  // namespace

std::error_code Range::negativeError() {
  // An error_code refers to its category by address, so this one object has to outlive every code
  // made from it.
  static const RangeCategory category;
  return {1, category};
}

Range::Result Range::copy(served::WritableFile& destination, served::File& source,
                          std::int64_t destinationOffset, std::int64_t sourceOffset,
                          std::int64_t count) {
  if (destinationOffset < 0 || sourceOffset < 0 || count < 0) return {0, negativeError()};
  const auto total = static_cast<std::uint64_t>(count);
  // Sized to the smaller of range and chunk; a count of 0 gives an empty buffer and the loop never
  // runs.
  std::vector<std::uint8_t> buffer(std::min<std::uint64_t>(total, kChunk));
  Result result;
  while (result.copied < total) {
    // A count of 2,500,000 goes in passes of 1,048,576, 1,048,576 and 402,848 bytes.
    const std::size_t wanted = std::min<std::uint64_t>(total - result.copied, buffer.size());
    const auto done = static_cast<std::int64_t>(result.copied);
    try {
      const std::size_t read = source.readAt({buffer.data(), wanted}, sourceOffset + done);
      if (read > 0) destination.writeAt({buffer.data(), read}, destinationOffset + done);
      // Reached only when the write did not throw, so a chunk that was read but failed to write is
      // not counted.
      result.copied += read;
      // A short read is the end of the source: the range is copied as far as it exists.
      if (read < wanted) break;
    } catch (const std::system_error& failure) {
      result.error = failure.code();
      break;
    }
  }
  return result;
}

}  // namespace hostcopy
