// The fixed type table: every listed extension in any case, the families, and what is left out.
#include <gtest/gtest.h>

#include "VarnexKessa/previews/PreviewTypes.h"

namespace varnex {
namespace {

// Checks the static lookup that turns a file extension into a preview family, a MIME identifier
// and a preferred extension, and that supports() agrees with it. extensionOf() supplies the
// extension from a path and keeps its case, which works because lookup() ignores case.
TEST(PreviewTypesTest, TheTableGivesFamilyIdentifierAndPreferredExtension) {
  struct Case {
    const char* extension;
    PreviewFamily family;
    const char* identifier;
    const char* preferred;
    bool supported;
  };
  // The preferred extension can differ from the one asked for: jpe gives jpg, TIF gives tiff, mpeg
  // gives mpg and m2ts gives ts.
  const Case cases[] = {
      {"png", PreviewFamily::image, "image/png", "png", true},
      {"JPG", PreviewFamily::image, "image/jpeg", "jpg", true},
      {"Jpeg", PreviewFamily::image, "image/jpeg", "jpg", true},
      {"jpe", PreviewFamily::image, "image/jpeg", "jpg", true},
      {"gif", PreviewFamily::image, "image/gif", "gif", true},
      {"bmp", PreviewFamily::image, "image/bmp", "bmp", true},
      {"webp", PreviewFamily::image, "image/webp", "webp", true},
      {"TIF", PreviewFamily::image, "image/tiff", "tiff", true},
      {"tiff", PreviewFamily::image, "image/tiff", "tiff", true},
      {"pdf", PreviewFamily::pdf, "application/pdf", "pdf", true},
      {"mov", PreviewFamily::movie, "video/quicktime", "mov", true},
      {"MP4", PreviewFamily::movie, "video/mp4", "mp4", true},
      {"mkv", PreviewFamily::movie, "video/x-matroska", "mkv", true},
      {"mpeg", PreviewFamily::movie, "video/mpeg", "mpg", true},
      {"m2ts", PreviewFamily::movie, "video/mp2t", "ts", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extension);
    const std::optional<PreviewType> type = PreviewTypes::lookup(c.extension);
    ASSERT_TRUE(type);
    EXPECT_EQ(type->family, c.family);
    EXPECT_EQ(type->identifier, c.identifier);
    EXPECT_EQ(type->preferredExtension, c.preferred);
    EXPECT_EQ(PreviewTypes::supports(c.extension), c.supported);
  }
}

TEST(PreviewTypesTest, TypesNoDecoderHereReadsAreNotInTheTable) {
  // The match covers the whole string, so a leading or trailing dot or an extra letter misses. The
  // empty string, which extensionOf() returns for a name without an extension, must miss as well.
  for (const char* extension : {"heic", "HEIF", "svg", "txt", "", "png.", ".png", "pngx"}) {
    SCOPED_TRACE(extension);
    EXPECT_FALSE(PreviewTypes::lookup(extension));
    EXPECT_FALSE(PreviewTypes::supports(extension));
  }
}

TEST(PreviewTypesTest, TheExtensionIsTheTextAfterTheLastDot) {
  EXPECT_EQ(PreviewTypes::extensionOf("Holiday.Photo.JPG"), "JPG");
  // A dot in a directory name does not count: only the last path component is searched, otherwise
  // this would give "b/readme".
  EXPECT_EQ(PreviewTypes::extensionOf("/a.b/readme"), "");
  EXPECT_EQ(PreviewTypes::extensionOf("trailing."), "");
}

}  // namespace
}  // namespace varnex
