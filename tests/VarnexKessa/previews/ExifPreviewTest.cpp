// The EXIF preview locator over hand-made segments: both byte orders, the orientation, the
// preview's place in the file, and the malformed structures it must refuse without reading past
// what it was given.
#include <gtest/gtest.h>

#include "VarnexKessa/previews/ExifPreview.h"
#include "tests/VarnexKessa/previews/PreviewFixtures.h"

namespace varnex {
namespace {

using kessa::Bytes;

// The start of a JPEG: its start marker and one segment.
const Bytes kStart{0xff, 0xd8};

Bytes jpegHead(const Bytes& segment) {
  const Bytes scan{0xff, 0xda, 0x00, 0x02};
  return testing::joined({kStart, segment, scan});
}

TEST(ExifPreviewTest, FindsThePreviewAndTheOrientationOfTheMainImage) {
  const Bytes preview(1234, 0xab);
  const Bytes head = jpegHead(testing::exifSegment(6, preview));
  const std::optional<ExifPreview::Found> found = ExifPreview::locate(head);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->orientation, 6);
  EXPECT_EQ(found->length, 1234);
  // 2 (start) + 4 (marker, length) + 6 ("Exif\0\0") + 56 (TIFF header and both IFDs).
  EXPECT_EQ(found->offset, 2 + 4 + 6 + 56);
  EXPECT_EQ(Bytes(head.begin() + found->offset, head.begin() + found->offset + found->length),
            preview);
}

TEST(ExifPreviewTest, ReadsABigEndianTiffHeader) {
  // "MM", 42, IFD0 at 8 with no entries, IFD1 at 14 with offset 100 and length 50.
  Bytes tiff{'M', 'M', 0, 42, 0, 0,   0,    8,    0, 0, 0, 0, 0, 14, 0, 2, 0x02, 0x01, 0, 4, 0, 0,
             0,   1,   0, 0,  0, 100, 0x02, 0x02, 0, 4, 0, 0, 0, 1,  0, 0, 0,    50,   0, 0, 0, 0};
  Bytes segment{0xff, 0xe1, 0, static_cast<std::uint8_t>(2 + 6 + tiff.size()), 'E', 'x', 'i',
                'f',  0,    0};
  segment.insert(segment.end(), tiff.begin(), tiff.end());
  const std::optional<ExifPreview::Found> found = ExifPreview::locate(jpegHead(segment));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->orientation, 1);
  EXPECT_EQ(found->offset, 2 + 4 + 6 + 100);
  EXPECT_EQ(found->length, 50);
}

TEST(ExifPreviewTest, RefusesWhatHasNoPreviewOrDoesNotHoldTogether) {
  const Bytes good = jpegHead(testing::exifSegment(1, Bytes(10, 1)));
  Bytes cut(good.begin(), good.begin() + 40);
  Bytes loop = good;
  loop[12 + 22] = 8;  // IFD0's next IFD points back at IFD0
  Bytes wrongMagic = good;
  wrongMagic[12 + 2] = 43;
  Bytes tooManyEntries = good;
  tooManyEntries[12 + 8] = 0xff;
  const struct {
    const char* why;
    Bytes head;
  } cases[] = {
      {"no preview in IFD1", jpegHead(testing::exifSegment(3, std::nullopt))},
      {"not a JPEG", testing::png(4, 4)},
      {"the segment is cut short", cut},
      {"IFD1 is IFD0", loop},
      {"not TIFF", wrongMagic},
      {"more entries than bytes", tooManyEntries},
      {"image data before any EXIF", Bytes{0xff, 0xd8, 0xff, 0xda, 0, 2, 0xff, 0xe1}},
      {"empty", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_FALSE(ExifPreview::locate(c.head));
  }
}

TEST(ExifPreviewTest, LooksOnlyAtTheFirst64KiB) {
  // Two APP2 segments of 65,000 bytes first push the EXIF segment past the limit; after one of
  // them it is still found.
  Bytes padding{0xff, 0xe2, 0xfd, 0xe8};
  padding.resize(4 + 65'000 - 2, 0);
  const Bytes exif = testing::exifSegment(1, Bytes(10, 1));
  for (int segments : {1, 2}) {
    const Bytes head = segments == 1 ? testing::joined({kStart, padding, exif})
                                     : testing::joined({kStart, padding, padding, exif});
    EXPECT_EQ(ExifPreview::locate(head).has_value(), segments == 1);
  }
}

}  // namespace
}  // namespace varnex
