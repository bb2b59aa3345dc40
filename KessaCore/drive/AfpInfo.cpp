/*
 * Builds the record and takes it apart again. Reading checks a saved record against a freshly
 * built empty one, so record() alone defines the fixed bytes.
 */
#include "KessaCore/drive/AfpInfo.h"

#include <algorithm>

#include "KessaCore/records/KessaFailure.h"

namespace kessa {

Bytes AfpInfo::record(ByteView finderInfo) {
  Bytes record(kRecordSize, 0);
  const std::uint8_t fixed[16] = {'A', 'F', 'P', 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0x80};
  std::copy(std::begin(fixed), std::end(fixed), record.begin());
  // A view of another size, the empty default included, leaves these 32 bytes zero.
  if (finderInfo.size() == kFinderInfoSize) {
    std::copy(finderInfo.begin(), finderInfo.end(), record.begin() + kFinderInfoOffset);
  }
  return record;
}

Bytes AfpInfo::finderInfo(ByteView saved) {
  if (saved.size() != kRecordSize) {
    throw KessaFailure(KessaFailure::kInvalidInput, "Invalid Finder information size.");
  }
  Bytes outside(saved.begin(), saved.end());
  // Blanks bytes 16 to 47 in a copy, so the comparison below sees only the rest.
  std::fill_n(outside.begin() + kFinderInfoOffset, kFinderInfoSize, 0);
  if (outside != record()) {
    throw KessaFailure(KessaFailure::kUnsupported, "Unsupported AFP information fields.");
  }
  return Bytes(saved.begin() + kFinderInfoOffset,
               saved.begin() + kFinderInfoOffset + kFinderInfoSize);
}

}  // namespace kessa
