// The symbols of entries by kind and extension, and that each has an icon in the theme.
#include <gtest/gtest.h>

#include "VarnexKessa/browser/view/FileSymbol.h"
#include "VarnexKessa/browser/view/IconRegistry.h"
#include "tests/VarnexKessa/browser/view/BrowserViewFixture.h"

namespace varnex {
namespace {

using testing::entry;

TEST(FileSymbolTest, KindAndLowerCasedExtensionChooseTheSymbol) {
  const std::pair<kessa::FileEntry, std::string_view> cases[] = {
      {entry("/Trip.jpg", "directory"), "folder"},
      {entry("/PHOTO.JPG"), "photo"},
      {entry("/a/b.webp"), "photo"},
      {entry("/clip.MOV"), "film"},
      {entry("/song.mp3"), "waveform"},
      {entry("/report.pdf"), "doc.richtext"},
      {entry("/archive.tar.gz"), "doc"},
      {entry("/README"), "doc"},
      {entry("/notes.txt"), "doc"},
      {entry("/.hidden"), "doc"},
  };
  for (const auto& [file, symbol] : cases) EXPECT_EQ(FileSymbol::of(file), symbol) << file.path;
}

TEST(FileSymbolTest, EverySymbolOfTheBrowserHasAnIconInTheTheme) {
  testing::browserApp();
  for (const auto& [symbol, themed] : IconRegistry::kSymbols) {
    const QPixmap drawn = IconRegistry::pixmap(symbol, Qt::red, 16, 2);
    ASSERT_FALSE(drawn.isNull()) << symbol << " as " << themed;
    // Tinted: some pixel carries the colour asked for.
    const QImage image = drawn.toImage();
    bool tinted = false;
    for (int y = 0; y < image.height() && !tinted; ++y)
      for (int x = 0; x < image.width() && !tinted; ++x)
        tinted = qAlpha(image.pixel(x, y)) > 200 && qRed(image.pixel(x, y)) > 200 &&
                 qGreen(image.pixel(x, y)) < 40;
    EXPECT_TRUE(tinted) << symbol;
  }
  EXPECT_TRUE(IconRegistry::pixmap("no.such.symbol", Qt::red, 16).isNull());
}

}  // namespace
}  // namespace varnex
