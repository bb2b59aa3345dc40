/*
 * Validates the paths, identities and ranges of a mount request, throwing an invalid-input
 * KessaFailure at the first rule broken. The accessors return references into their argument, so
 * the results must not outlive it.
 */
#include "KessaCore/drive/MountRequestChecks.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string_view>

#include "KessaCore/records/KessaFailure.h"
#include "platform/MountChannel.h"

namespace kessa {

namespace {

constexpr std::int64_t kLargestOffset = std::numeric_limits<std::int64_t>::max();

bool hasDotComponent(std::string_view path) {
  std::size_t start = 0;
  // The last component has no "/" after it, so `end` is clamped to the size and the next `start`
  // passes it, ending the loop. "/a/../b" yields "", "a" and then "..", a match; "/a/..b" has
  // none.
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    const std::string_view component = path.substr(start, end - start);
    if (component == "." || component == "..") return true;
    start = end + 1;
  }
  return false;
}

bool rangeFits(const std::optional<std::int64_t>& offset, std::int64_t count) {
  // Subtracting avoids the overflow that `*offset + count` could cause. It needs a `count` of at
  // least 0, which both callers ensure. With a count of 10, the largest offset accepted is the
  // maximum less 10.
  return offset && *offset >= 0 && *offset <= kLargestOffset - count;
}

}  // namespace

const std::string& MountRequestChecks::checkedPath(const std::optional<std::string>& path) {
  // The presence test comes first because the rest dereferences `path`. "/" is exempt from the
  // trailing slash rule.
  const bool accepted =
      path && path->starts_with('/') && path->find('\0') == std::string::npos &&
      path->size() <= kMountMaximumPath &&
      (*path == "/" || (!path->ends_with('/') && path->find("//") == std::string::npos)) &&
      !hasDotComponent(*path);
  if (!accepted) throw KessaFailure(KessaFailure::kInvalidInput, "Invalid mount path.");
  return *path;
}

const std::string& MountRequestChecks::identity(const MountRequest& request) {
  const auto& inode = request.inode;
  if (!inode || inode->empty() || inode->size() > kMountMaximumIdentity) {
    throw KessaFailure(KessaFailure::kInvalidInput, "Invalid mount identity.");
  }
  return *inode;
}

void MountRequestChecks::checkReadRange(const MountRequest& request) {
  const auto& length = request.length;
  if (!length || *length < 0 || *length > MountChannel::kMaximumIO ||
      !rangeFits(request.offset, *length)) {
    throw KessaFailure(KessaFailure::kInvalidInput, "Invalid read range.");
  }
}

void MountRequestChecks::checkWriteRange(const MountRequest& request) {
  const auto& bytes = request.bytes;
  if (!bytes || bytes->size() > static_cast<std::size_t>(MountChannel::kMaximumIO) ||
      !rangeFits(request.offset, static_cast<std::int64_t>(bytes->size()))) {
    throw KessaFailure(KessaFailure::kInvalidInput, "Invalid write range.");
  }
}

}  // namespace kessa
