// The symbols of entries by kind and extension, and that each has an icon: the desktop theme's
// where the desktop names one, else the one shipped with the app.
#include <gtest/gtest.h>

#include "VarnexKessa/browser/view/FileSymbol.h"
#include "VarnexKessa/browser/view/IconRegistry.h"
#include "VarnexKessa/shell/SymbolIcon.h"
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
    // Where no theme icon says the same, the app's own draws under the desktop's theme too.
    if (themed.empty()) {
      EXPECT_EQ(drawn.toImage(), SymbolIcon::pixmap(symbol, Qt::red, 16, 2).toImage()) << symbol;
    }
  }
  EXPECT_TRUE(IconRegistry::pixmap("no.such.symbol", Qt::red, 16).isNull());
}

TEST(FileSymbolTest, WithoutADesktopThemeEverySymbolDrawsTheIconShippedWithTheApp) {
  testing::browserApp();
  // Bare X: Qt names no theme, or only the fallback "hicolor", whose folders hold no symbols.
  for (const char* bare : {"", "hicolor"}) {
    QIcon::setThemeName(bare);
    EXPECT_FALSE(IconRegistry::desktopTheme()) << bare;
    // A colour of this case alone: drawn pixmaps are kept by colour.
    const QColor colour = std::string_view(bare).empty() ? QColor(0, 0, 250) : QColor(0, 250, 0);
    std::vector<std::string_view> symbols{IconRegistry::kDrive.first};
    for (const auto& [symbol, themed] : IconRegistry::kSymbols) symbols.push_back(symbol);
    for (std::string_view symbol : symbols) {
      const QImage drawn = IconRegistry::pixmap(symbol, colour, 16, 2).toImage();
      ASSERT_FALSE(drawn.isNull()) << symbol;
      EXPECT_EQ(drawn, SymbolIcon::pixmap(symbol, colour, 16, 2).toImage()) << symbol;
    }
  }
  IconRegistry::useAdwaita();
  EXPECT_TRUE(IconRegistry::desktopTheme());
}

}  // namespace
}  // namespace varnex
