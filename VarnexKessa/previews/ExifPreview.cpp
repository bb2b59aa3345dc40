/*
 * Walks a JPEG's segments to the first complete EXIF one, then reads the TIFF structure inside it
 * for the place of the embedded preview. locate() finds the segment and passes its TIFF bytes to
 * fromTiff(), which visits IFD0 for the orientation and the link to IFD1, and IFD1 for the
 * preview's offset and length. readHeader() has to run before the other Tiff reads, since it sets
 * the byte order they all use. Offsets inside the TIFF part count from its own first byte, so
 * fromTiff() also needs to know where that byte lies in the file.
 */
#include "VarnexKessa/previews/ExifPreview.h"

#include <algorithm>
#include <cstring>

namespace varnex {
namespace {

constexpr std::uint16_t kOrientation = 0x0112;
constexpr std::uint16_t kPreviewOffset = 0x0201;  // JPEGInterchangeFormat
constexpr std::uint16_t kPreviewLength = 0x0202;  // JPEGInterchangeFormatLength
constexpr std::uint16_t kShort = 3;
constexpr std::uint16_t kLong = 4;
// Tag (2 bytes), type (2), count (4) and value (4).
constexpr std::size_t kEntrySize = 12;

// The TIFF structure inside the APP1 segment: every read is checked against it.
class Tiff {
 public:
  explicit Tiff(kessa::ByteView bytes) : bytes_(bytes) {}

  bool readHeader(std::uint32_t& firstIfd) {
    if (bytes_.size() < 8) return false;
    // The order mark comes first because the magic number is already stored in that order: 42 is
    // 2A 00 after "II" and 00 2A after "MM".
    if (bytes_[0] == 'I' && bytes_[1] == 'I') {
      little_ = true;
    } else if (bytes_[0] == 'M' && bytes_[1] == 'M') {
      little_ = false;
    } else {
      return false;
    }
    std::uint16_t magic = 0;
    return u16(2, magic) && magic == 42 && u32(4, firstIfd);
  }

  bool u16(std::size_t at, std::uint16_t& value) const {
    // Subtracting from the size, once `at` is known to be within it, cannot wrap, whereas at + 2
    // could for a huge `at`.
    if (at > bytes_.size() || bytes_.size() - at < 2) return false;
    const std::uint8_t* p = bytes_.data() + at;
    // The bytes 01 12 give 0x0112 in big-endian order and 0x1201 in little-endian order.
    value = little_ ? static_cast<std::uint16_t>(p[0] | (p[1] << 8))
                    : static_cast<std::uint16_t>((p[0] << 8) | p[1]);
    return true;
  }

  bool u32(std::size_t at, std::uint32_t& value) const {
    if (at > bytes_.size() || bytes_.size() - at < 4) return false;
    const std::uint8_t* p = bytes_.data() + at;
    // Each byte is widened before its shift, as a top byte of 0x80 or more shifted by 24 would not
    // fit an int.
    value = little_ ? (std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) |
                       (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24))
                    : ((std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) |
                       (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]});
    return true;
  }

  // The value of a one-element SHORT or LONG entry.
  bool entryValue(std::size_t entry, std::uint32_t& value) const {
    std::uint16_t type = 0;
    std::uint32_t count = 0;
    if (!u16(entry + 2, type) || !u32(entry + 4, count) || count != 1) return false;
    // A SHORT fills just the first two bytes of the value field. Read as four bytes, a big-endian
    // 6 (00 06 00 00) would come out as 0x00060000.
    if (type == kShort) {
      std::uint16_t shortValue = 0;
      if (!u16(entry + 8, shortValue)) return false;
      value = shortValue;
      return true;
    }
    return type == kLong && u32(entry + 8, value);
  }

  // Calls visit(tag, entry offset) for each entry of the IFD at `at`; gives the next IFD's
  // offset, or false when the IFD does not fit.
  template <class Visit>
  bool walk(std::uint32_t at, std::uint32_t& next, Visit visit) const {
    std::uint16_t count = 0;
    if (!u16(at, count)) return false;
    const std::size_t entries = std::size_t{at} + 2;
    // Checks the whole table and the 4-byte link after it before any visit, so the tag reads below
    // cannot fail. Three entries at offset 8 need 10 + 36 + 4 = 50 bytes.
    if (entries + std::size_t{count} * kEntrySize + 4 > bytes_.size()) return false;
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t entry = entries + i * kEntrySize;
      std::uint16_t tag = 0;
      u16(entry, tag);
      visit(tag, entry);
    }
    return u32(entries + std::size_t{count} * kEntrySize, next);
  }

 private:
  kessa::ByteView bytes_;
  bool little_ = true;
};

std::optional<ExifPreview::Found> fromTiff(kessa::ByteView tiffBytes, std::int64_t tiffStart) {
  Tiff tiff(tiffBytes);
  std::uint32_t ifd0 = 0;
  if (!tiff.readHeader(ifd0)) return std::nullopt;

  ExifPreview::Found found;
  std::uint32_t ifd1 = 0;
  // A value outside 1 to 8 leaves the orientation as it was; of several valid entries the last one
  // counts.
  const bool walked0 = tiff.walk(ifd0, ifd1, [&](std::uint16_t tag, std::size_t entry) {
    std::uint32_t value = 0;
    if (tag == kOrientation && tiff.entryValue(entry, value) && value >= 1 && value <= 8) {
      found.orientation = static_cast<int>(value);
    }
  });
  // An IFD1 at offset 0 means there is none; one that points back to IFD0 is a loop.
  if (!walked0 || ifd1 == 0 || ifd1 == ifd0) return std::nullopt;

  std::uint32_t offset = 0, length = 0, ignored = 0;
  bool hasOffset = false, hasLength = false;
  // The link that follows IFD1 is read into `ignored` and not followed.
  if (!tiff.walk(ifd1, ignored, [&](std::uint16_t tag, std::size_t entry) {
        if (tag == kPreviewOffset) hasOffset = tiff.entryValue(entry, offset);
        if (tag == kPreviewLength) hasLength = tiff.entryValue(entry, length);
      })) {
    return std::nullopt;
  }
  if (!hasOffset || !hasLength || length == 0) return std::nullopt;
  // Moves the offset from the TIFF part to the file: with the EXIF segment right after the first
  // two bytes, tiffStart is 12, so an offset of 500 becomes 512.
  found.offset = tiffStart + offset;
  found.length = length;
  return found;
}

}  // namespace

std::optional<ExifPreview::Found> ExifPreview::locate(kessa::ByteView head) {
  head = head.first(std::min<std::size_t>(head.size(), kSearchLimit));
  if (head.size() < 4 || head[0] != 0xff || head[1] != 0xd8) return std::nullopt;

  std::size_t at = 2;
  while (at + 4 <= head.size()) {
    if (head[at] != 0xff) return std::nullopt;
    const std::uint8_t marker = head[at + 1];
    // Fill bytes before a marker.
    if (marker == 0xff) {
      // Steps by one byte, so that in FF FF E1 the second FF is taken as the start of the marker
      // E1.
      ++at;
      continue;
    }
    // Start of scan or end of image: no EXIF segment before the image data.
    if (marker == 0xda || marker == 0xd9) return std::nullopt;
    // Segment lengths are big-endian whatever the TIFF order is, and count their own two bytes. A
    // length of 16 at position 2 means a body of 14 bytes from 6, with the next marker at 20.
    // Below 2, bodyLength would wrap.
    const std::size_t length = (std::size_t{head[at + 2]} << 8) | head[at + 3];
    if (length < 2) return std::nullopt;
    const std::size_t body = at + 4;
    const std::size_t bodyLength = length - 2;
    static constexpr char kExif[] = {'E', 'x', 'i', 'f', 0, 0};
    // A segment cut off by the end of `head` is passed over, and so is an APP1 segment without the
    // Exif prefix. The first one that matches decides the result, even when it holds no preview.
    if (marker == 0xe1 && body + bodyLength <= head.size() && bodyLength > sizeof kExif &&
        std::memcmp(head.data() + body, kExif, sizeof kExif) == 0) {
      const std::size_t tiffStart = body + sizeof kExif;
      return fromTiff(head.subspan(tiffStart, bodyLength - sizeof kExif),
                      static_cast<std::int64_t>(tiffStart));
    }
    at = body + bodyLength;
  }
  return std::nullopt;
}

}  // namespace varnex
