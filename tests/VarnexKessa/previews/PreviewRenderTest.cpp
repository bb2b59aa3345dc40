// Rendering through the real decoders in this process: the fixtures of pictures and PDF pages,
// the 8 MiB whole-content edge, the format allow-list after content detection, and the stored
// preview's own check and its PNG writer.
#include <gtest/gtest.h>

#include "VarnexKessa/previews/InProcessDecoder.h"
#include "VarnexKessa/previews/PdfPreview.h"
#include "VarnexKessa/previews/PreviewRender.h"
#include "tests/VarnexKessa/previews/PreviewFixtures.h"

namespace varnex {
namespace {

using testing::exifJpeg;
using testing::halves;
using testing::paddedPng;
using testing::pdf;
using testing::png;

// Feeds pictures and PDF pages built in memory to PreviewRender over an InProcessDecoder, then
// checks the size, pixels or absence of the result. Tests on this fixture go through render(),
// which passes on the bytes together with an extension, so a test can pair content with a name
// that does not fit it. The PDF size rule and the stored preview's encodePreview and decodePreview
// are called statically and need no decoder.
class PreviewRenderTest : public ::testing::Test {
 protected:
  std::optional<QImage> render(const kessa::Bytes& bytes, const char* extension) {
    return render_.render(bytes, extension);
  }

  // Must stay declared before render_, which is constructed from it: members are initialised in
  // declaration order and destroyed in reverse.
  InProcessDecoder decoder_;
  PreviewRender render_{decoder_};
};

// Both sides are below 440, so the picture is not enlarged. The source is RGB32, yet the result
// comes out as premultiplied ARGB32.
TEST_F(PreviewRenderTest, ASmallPngKeepsItsSize) {
  const std::optional<QImage> image = render(png(100, 50), "png");
  ASSERT_TRUE(image);
  EXPECT_EQ(image->size(), QSize(100, 50));
  EXPECT_EQ(image->format(), QImage::Format_ARGB32_Premultiplied);
}

TEST_F(PreviewRenderTest, AJpegTurnedByItsExifOrientationIsPortraitWithItsLongerSide440) {
  const std::optional<QImage> image =
      render(exifJpeg(halves(4000, 3000), 6, QSize(160, 120)), "jpg");
  ASSERT_TRUE(image);
  // Orientation 6 makes 4000 × 3000 into 3000 × 4000, and 440 / 4000 = 0.11 gives 330 × 440. The
  // embedded 160 × 120 preview at its own size would come out as 120 × 160 and fail here.
  EXPECT_EQ(image->size(), QSize(330, 440));
  // Turned a quarter clockwise, the red left half is now on top.
  EXPECT_GT(QColor(image->pixel(165, 20)).red(), 200);
  // JPEG is lossy, so colours are compared with thresholds rather than exact values. The samples
  // lie on the middle column, 20 pixels from the top and from the bottom.
  EXPECT_LT(QColor(image->pixel(165, 20)).blue(), 60);
  EXPECT_GT(QColor(image->pixel(165, 420)).blue(), 200);
}

TEST_F(PreviewRenderTest, WholeContentOfExactlyEightMebibytesRendersAndOneByteMoreDoesNot) {
  // The padding sits in an ancillary chunk, so both inputs hold the same 100 × 50 picture and
  // differ only in length.
  const kessa::Bytes limit = paddedPng(8'388'608);
  ASSERT_EQ(limit.size(), 8'388'608u);
  const std::optional<QImage> image = render(limit, "png");
  ASSERT_TRUE(image);
  EXPECT_EQ(image->size(), QSize(100, 50));
  EXPECT_FALSE(render(paddedPng(8'388'609), "png"));
}

TEST_F(PreviewRenderTest, APdfPageFollowsItsCropBoxAndRotation) {
  struct Case {
    const char* cropBox;
    int rotate;
    std::optional<QSize> size;
  };
  // The longer side of 800 points becomes 440 pixels, a scale of 0.55, so 600 becomes 330; 90 and
  // 270 swap the sides. The last crop box has no area and must give no image.
  const Case cases[] = {
      {"0 0 600 800", 0, QSize(330, 440)},   {"0 0 600 800", 90, QSize(440, 330)},
      {"0 0 600 800", 270, QSize(440, 330)}, {"0 0 600 800", 180, QSize(330, 440)},
      {"100 100 100 100", 0, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.cropBox) + " rotated " + std::to_string(c.rotate));
    const std::optional<QImage> image = render(pdf(c.cropBox, c.rotate), "pdf");
    // Compares presence first, so both optionals hold a value once the loop gets past the next
    // line.
    ASSERT_EQ(image.has_value(), c.size.has_value());
    if (!image) continue;
    EXPECT_EQ(image->size(), *c.size);
    // White paper in a corner the drawing does not reach.
    EXPECT_EQ(image->pixel(image->width() - 2, 1), qRgb(255, 255, 255));
  }
}

TEST(PdfPreviewTest, TheSizeRuleSwapsForQuarterTurnsAndRoundsHalvesAwayFromZero) {
  struct Case {
    QSizeF box;
    int rotation;
    std::optional<QSize> size;
  };
  // Rotations count modulo a full turn: 450 acts as 90, and -90 is a quarter turn too. For 880 × 3
  // the scale is 0.5, and 1.5 rounds to 2. For 4400 × 1 the height would be 0.1, but a side never
  // drops below 1. Zero, negative, infinite and NaN sides give no size.
  const Case cases[] = {
      {{600, 800}, 0, QSize(330, 440)},   {{600, 800}, 90, QSize(440, 330)},
      {{600, 800}, 450, QSize(440, 330)}, {{600, 800}, -90, QSize(440, 330)},
      {{600, 800}, 180, QSize(330, 440)}, {{880, 1}, 0, QSize(440, 1)},
      {{880, 3}, 0, QSize(440, 2)},       {{4400, 1}, 0, QSize(440, 1)},
      {{0, 800}, 0, std::nullopt},        {{600, -1}, 0, std::nullopt},
      {{600, qInf()}, 0, std::nullopt},   {{qQNaN(), 800}, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.box.width()) + "x" + std::to_string(c.box.height()) + " " +
                 std::to_string(c.rotation));
    EXPECT_EQ(PdfPreview::pixelSize(c.box, c.rotation), c.size);
  }
}

TEST_F(PreviewRenderTest, ContentDetectionCannotReachAFormatOffTheList) {
  // An SVG named like a PNG, and a GIF named like a PDF's neighbour: only the content counts,
  // and only the listed formats decode.
  EXPECT_FALSE(render(testing::svg(), "png"));
  EXPECT_EQ(render(testing::gif(), "png")->size(), QSize(1, 1));
  EXPECT_FALSE(render(kessa::bytesOf("plain text"), "png"));
  // These are valid PNG bytes, so the refusal comes from the extension alone.
  EXPECT_FALSE(render(png(10, 10), "heic"));
}

TEST_F(PreviewRenderTest, EveryListedImageFormatDecodes) {
  // Qt writes no GIF: the hand-made one shows that GIF decodes.
  EXPECT_TRUE(render(testing::gif(), "gif"));
  // The extension stays "png" throughout, so each format has to be recognised from its content. Qt
  // needs its image format plugins to write WebP and TIFF; without them encoded() returns no bytes
  // and the case fails. The expected height is 300 × 440 / 600 = 220.
  for (const char* format : {"png", "jpeg", "bmp", "webp", "tiff"}) {
    SCOPED_TRACE(format);
    const std::optional<QImage> image = render(testing::encoded(halves(600, 300), format), "png");
    ASSERT_TRUE(image);
    EXPECT_EQ(image->size(), QSize(440, 220));
  }
}

TEST_F(PreviewRenderTest, ADeclaredSizeOverTheLimitsIsRefusedBeforeDecoding) {
  // A BMP header may declare any size; 30,001 pixels wide is refused whatever follows.
  kessa::Bytes bmp = testing::encoded(halves(16, 16), "bmp");
  // The width is a little-endian 32-bit field at offset 18: 0x7531 = 30,001.
  bmp[18] = 0x31, bmp[19] = 0x75, bmp[20] = 0, bmp[21] = 0;  // width 30,001
  EXPECT_FALSE(render(bmp, "bmp"));
}

TEST(StoredPreviewTest, DecodePreviewRefusesWhatIsNotOneSmallPng) {
  EXPECT_TRUE(PreviewRender::decodePreview(png(440, 10)));
  const kessa::Bytes small = png(20, 20);
  EXPECT_EQ(PreviewRender::decodePreview(png(100, 50))->size(), QSize(100, 50));
  struct Case {
    const char* why;
    kessa::Bytes bytes;
  };
  // Each case breaks one condition. The oversized one is still a 20 × 20 picture, padded to one
  // byte over 2 MiB; the 12 subtracted are the chunk's length, type and CRC. Cutting 20 bytes
  // removes the 12-byte IEND chunk and the end of the chunk before it.
  const Case cases[] = {
      {"a JPEG", testing::encoded(halves(20, 20), "jpeg")},
      {"an animation chunk", testing::withChunk(small, "acTL", kessa::Bytes(8, 0))},
      {"441 pixels wide", png(441, 10)},
      {"441 pixels high", png(10, 441)},
      {"2,097,153 bytes",
       testing::withChunk(small, "vkPd", kessa::Bytes(2'097'153 - small.size() - 12, 0))},
      {"cut short", kessa::Bytes(small.begin(), small.end() - 20)},
      {"empty", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_FALSE(PreviewRender::decodePreview(c.bytes));
  }
}

TEST(StoredPreviewTest, EncodePreviewWritesOnePngOfSidesOneTo440) {
  for (QSize size : {QSize(1, 1), QSize(440, 440), QSize(440, 7)}) {
    const std::optional<kessa::Bytes> bytes =
        PreviewRender::encodePreview(halves(size.width(), size.height()));
    ASSERT_TRUE(bytes);
    const std::optional<QImage> back = PreviewRender::decodePreview(*bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->size(), size);
  }
  // These images are constructed directly because only their size matters; a QImage with a zero
  // side is a null image.
  for (QSize size : {QSize(0, 10), QSize(441, 10), QSize(10, 441)}) {
    EXPECT_FALSE(PreviewRender::encodePreview(QImage(size, QImage::Format_ARGB32_Premultiplied)));
  }
}

}  // namespace
}  // namespace varnex
