// The palette, the appearance and its sources, the font and the mark, on an offscreen Qt.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusVariant>
#include <QFontInfo>
#include <QFontMetrics>
#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

#include "VarnexKessa/app/DateText.h"
#include "VarnexKessa/app/LinuxTexts.h"
#include "VarnexKessa/shell/SymbolIcon.h"
#include "VarnexKessa/shell/SystemAppearance.h"
#include "VarnexKessa/shell/Theme.h"
#include "tests/VarnexKessa/shell/OffscreenApp.h"
#include "tests/support/PrivateKeyring.h"
#include "tests/support/TemporaryDirectory.h"

namespace varnex {
namespace {

// Checks the palette and its contrast, how the setting and the desktop decide the appearance, the
// bundled font, mark and icons, and the Linux wording and date texts. The fixture only makes the
// shared application, whose creation also sets the resource folder and registers the fonts; the
// wording and date tests do without it. The palette tests name the appearance they want instead of
// changing the current one. Of the tests that call SystemAppearance::read(), one lets it find the
// bus through the environment and the other hands it a connection to a private bus.
class ThemeTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::offscreenApp(); }
};

TEST_F(ThemeTest, TenColoursInEachAppearance) {
  struct Row {
    // A pointer to member lets one loop check every colour in both appearances.
    QColor Palette::*colour;
    const char* light;
    const char* dark;
  };
  const Row rows[] = {
      {&Palette::background, "#fbfbfa", "#1b1b1b"}, {&Palette::panel, "#ffffff", "#202020"},
      {&Palette::ink, "#202020", "#f0f0ed"},        {&Palette::muted, "#666665", "#a6a6a2"},
      {&Palette::line, "#e2e2df", "#3b3b39"},       {&Palette::input, "#f7f7f6", "#2a2a29"},
      {&Palette::selected, "#e5e5e3", "#383836"},   {&Palette::accent, "#242424", "#f0f0ed"},
      {&Palette::onAccent, "#ffffff", "#202020"},   {&Palette::danger, "#b54734", "#e27461"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ((Theme::palette(Appearance::light).*row.colour).name(), row.light);
    EXPECT_EQ((Theme::palette(Appearance::dark).*row.colour).name(), row.dark);
    // name() leaves the alpha out, so the comparisons above would not notice a translucent colour.
    EXPECT_EQ((Theme::palette(Appearance::dark).*row.colour).alpha(), 255);
  }
}

// The sRGB contrast ratio of two opaque colours, 1 to 21.
double contrast(const QColor& a, const QColor& b) {
  const auto luminance = [](const QColor& colour) {
    const auto linear = [](double channel) {
      // Undoes the sRGB curve, which is a straight line near black and a power above it; the
      // weights below apply to linear light only.
      return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF()) +
           0.0722 * linear(colour.blueF());
  };
  const double first = luminance(a), second = luminance(b);
  // Lighter over darker, so the order of the arguments does not matter. White and black give 1.05
  // / 0.05 = 21, equal colours give 1.
  return (std::max(first, second) + 0.05) / (std::min(first, second) + 0.05);
}

TEST_F(ThemeTest, TextColoursReadOnEveryFillTheyAreDrawnOn) {
  // Body text wants 4.5:1 against what is behind it, secondary text as well.
  for (const Appearance appearance : {Appearance::light, Appearance::dark}) {
    const Palette& colours = Theme::palette(appearance);
    for (QColor Palette::*text : {&Palette::ink, &Palette::muted, &Palette::danger}) {
      for (QColor Palette::*fill : {&Palette::background, &Palette::panel, &Palette::input}) {
        SCOPED_TRACE((colours.*text).name().toStdString() + " on " +
                     (colours.*fill).name().toStdString());
        // The tightest pair is the dark danger colour on the dark input fill, at about 4.7.
        // Darkening that text or lightening that fill even a little fails here.
        EXPECT_GE(contrast(colours.*text, colours.*fill), 4.5);
      }
    }
  }
}

TEST_F(ThemeTest, TheSettingDecidesAndSystemDefersToTheDesktop) {
  // The second argument is the desktop's appearance. It is the opposite of the named setting here,
  // so a result that merely echoed the desktop would fail.
  EXPECT_EQ(Theme::resolve("light", Appearance::dark), Appearance::light);
  EXPECT_EQ(Theme::resolve("dark", Appearance::light), Appearance::dark);
  EXPECT_EQ(Theme::resolve("system", Appearance::dark), Appearance::dark);
  EXPECT_EQ(Theme::resolve("", Appearance::light), Appearance::light);
  // As the settings window stores them.
  EXPECT_EQ(Theme::resolve("Light", Appearance::dark), Appearance::light);
  EXPECT_EQ(Theme::resolve("Dark", Appearance::light), Appearance::dark);
  EXPECT_EQ(Theme::resolve("System", Appearance::dark), Appearance::dark);

  using V = QVariant;
  // In the portal's color-scheme, 1 prefers dark, 2 prefers light and 0 has no preference.
  EXPECT_EQ(SystemAppearance::ofColorScheme(V::fromValue(1u)), Appearance::dark);
  EXPECT_EQ(SystemAppearance::ofColorScheme(V::fromValue(QDBusVariant(V::fromValue(1u)))),
            Appearance::dark);
  // The number may arrive inside more than one variant, so unwrapping has to go on until no
  // variant is left.
  EXPECT_EQ(SystemAppearance::ofColorScheme(
                V::fromValue(QDBusVariant(V::fromValue(QDBusVariant(V::fromValue(1u)))))),
            Appearance::dark);
  EXPECT_EQ(SystemAppearance::ofColorScheme(V::fromValue(2u)), Appearance::light);
  EXPECT_EQ(SystemAppearance::ofColorScheme(V::fromValue(0u)), Appearance::light);
  // QVariant would convert this string to the number 1, so the type has to be checked before the
  // value.
  EXPECT_EQ(SystemAppearance::ofColorScheme(V(QStringLiteral("1"))), Appearance::light);
  EXPECT_EQ(SystemAppearance::ofColorScheme(V()), Appearance::light);
}

TEST_F(ThemeTest, WithoutABusTheSystemAppearanceIsLight) {
  // The final 1 replaces an address already in the environment. The change lasts for the rest of
  // the process.
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kessa-bus", 1);
  EXPECT_EQ(SystemAppearance::read(), Appearance::light);
}

TEST_F(ThemeTest, TheDesktopPortalsColourSchemeIsRead) {
  kessa::testing::TemporaryDirectory home;
  const kessa::testing::PrivateKeyring bus(home.path(),
                                           kessa::testing::PrivateKeyring::Kind::noSecretService);
  // A connection name is kept per process: each run makes its own and drops it at the end.
  const QString name = QString::fromStdString("reader-" + home.path().filename().string());
  const QDBusConnection reader =
      QDBusConnection::connectToBus(QString::fromStdString(bus.busAddress()), name);
  // Locals are destroyed in reverse order, so the name is dropped while the bus still exists, also
  // when an ASSERT leaves the test early.
  struct Drop {
    QString name;
    ~Drop() { QDBusConnection::disconnectFromBus(name); }
  } drop{name};
  ASSERT_TRUE(reader.isConnected());
  // No portal on the bus: light.
  EXPECT_EQ(SystemAppearance::read(reader), Appearance::light);
  for (const auto& [scheme, expected] :
       {std::pair{"1", Appearance::dark}, std::pair{"2", Appearance::light},
        std::pair{"0", Appearance::light}}) {
    // The command goes through a shell, and a D-Bus address may hold a semicolon, so it is quoted.
    const std::string command =
        std::string(KESSA_FAKE_APPEARANCE_PORTAL) + " '" + bus.busAddress() + "' " + scheme;
    FILE* portal = popen(command.c_str(), "r");
    ASSERT_NE(portal, nullptr);
    char line[16] = {};
    // Blocks until the fake portal owns its name, so the read below cannot come too early. If the
    // portal exits without a word, fgets returns null and the test stops.
    ASSERT_NE(fgets(line, sizeof line, portal), nullptr);
    EXPECT_STREQ(line, "ready\n");
    EXPECT_EQ(SystemAppearance::read(reader), expected) << scheme;
    // Waits for the portal to exit, which it does after its first answer. The service name is then
    // free for the next round's process.
    EXPECT_EQ(pclose(portal), 0);
  }
}

TEST_F(ThemeTest, InterIsRegisteredFromTheResourceFolder) {
  const QFont body = Theme::font(13);
  // QFontInfo reports the font actually matched; asking the QFont itself would only repeat the
  // requested name.
  EXPECT_EQ(QFontInfo(body).family(), "Inter");
  // Glyphs, not boxes: Inter has the letters.
  EXPECT_TRUE(QFontMetrics(body).inFont(QChar('A')));
  EXPECT_EQ(QFontInfo(Theme::font(13, QFont::Medium)).family(), "Inter");
}

TEST_F(ThemeTest, TheMarkKeepsItsProportionsAndTakesTheColourAskedFor) {
  // 80 rows centred in 128 leave (128 - 80) / 2 = 24 empty at each end, so the mark fills rows 24
  // to 103, and 10 and 117 lie outside.
  const QImage mark = Theme::markImage({128, 128}, QColor("#b54734"));
  ASSERT_FALSE(mark.isNull());
  // Fitted 128 × 80 and centred: the rows above and below are empty.
  EXPECT_EQ(qAlpha(mark.pixel(64, 10)), 0);
  EXPECT_EQ(qAlpha(mark.pixel(64, 117)), 0);
  // fromRgba keeps the alpha, which the plain constructor from a pixel value would drop.
  const QColor inside = QColor::fromRgba(mark.pixel(30, 64));
  EXPECT_EQ(inside.alpha(), 255);
  EXPECT_TRUE(testing::near(inside, QColor("#b54734")));
}

TEST_F(ThemeTest, EverySymbolTheViewsNameHasABundledIconInTheColourAskedFor) {
  for (std::string_view name : SymbolIcon::kNames) {
    const QIcon icon = SymbolIcon::of(name, QColor("#b54734"), 32);
    ASSERT_FALSE(icon.isNull()) << name;
    const QImage image = icon.pixmap(32, 32).toImage();
    // Counts only opaque pixels of the right colour; the smoothed edges are partly transparent.
    int drawn = 0;
    for (int x = 0; x < 32; ++x)
      for (int y = 0; y < 32; ++y)
        drawn += qAlpha(image.pixel(x, y)) == 255 &&
                 testing::near(QColor(image.pixel(x, y)), QColor("#b54734"));
    EXPECT_GT(drawn, 8) << name;
  }
  // A name that is not a known symbol gives a null icon, whether it contains a path or is a plain
  // word.
  EXPECT_TRUE(SymbolIcon::of("../Inter-Regular", Qt::black).isNull());
  EXPECT_TRUE(SymbolIcon::of("cloud", Qt::black).isNull());
}

TEST(LinuxTextsTest, EveryRowIsInTheWordingPageAndSaysNothingFalseOnLinux) {
  // If the page cannot be opened the text stays empty, and the search below fails for every row.
  std::ifstream page(KESSA_SOURCE_DIR "/docs/linux-wording.md");
  std::stringstream text;
  text << page.rdbuf();
  for (const LinuxText& row : LinuxTexts::kAll) {
    // The page must hold both texts quoted in neighbouring table cells, with exactly this spacing.
    EXPECT_NE(text.str().find("| \"" + std::string(row.original) + "\" | \"" +
                              std::string(row.onLinux) + "\""),
              std::string::npos)
        << row.original;
    // These are case-sensitive substrings, so "Mac" would also reject a text with "Machine".
    for (std::string_view word : {"Finder", "Mac", "Keychain", "⌘", "⇧", "System Settings",
                                  "system's settings", "Menu Bar", "Login Items", "extensions"})
      EXPECT_EQ(row.onLinux.find(word), std::string_view::npos) << row.onLinux;
  }
  EXPECT_EQ(LinuxTexts::of("Add to Finder"), "Add to the file manager");
  // A text without a row of its own comes back unchanged.
  EXPECT_EQ(LinuxTexts::of("Connect"), "Connect");
}

TEST(DateTextTest, DatesFollowTheLocalesAbbreviatedStyle) {
  const double evening = 1797532380;  // 2026-12-17 18:33 UTC
  EXPECT_EQ(DateText::abbreviatedDate(evening, "en_US", "UTC"), "Dec 17, 2026");
  EXPECT_EQ(DateText::abbreviatedDate(evening, "de_DE", "UTC"), "17.12.2026");
  // The zone decides the day: in Tokyo it is already the 18th.
  EXPECT_EQ(DateText::abbreviatedDate(evening, "en_US", "Asia/Tokyo"), "Dec 18, 2026");
  // The parts are looked for one by one, because the joining words and the kind of space before PM
  // depend on the locale data.
  const std::string withTime = DateText::abbreviatedDateAndTime(evening, "en_US", "UTC");
  EXPECT_NE(withTime.find("Dec 17, 2026"), std::string::npos) << withTime;
  EXPECT_NE(withTime.find("6:33"), std::string::npos) << withTime;
  EXPECT_NE(withTime.find("PM"), std::string::npos) << withTime;
  const std::string withSeconds = DateText::abbreviatedDateAndSeconds(evening + 5, "en_US", "UTC");
  EXPECT_NE(withSeconds.find("Dec 17, 2026"), std::string::npos) << withSeconds;
  EXPECT_NE(withSeconds.find("6:33:05"), std::string::npos) << withSeconds;
}

TEST(DateTextTest, TheTimeOfDayHasItsSecondsAndNoDate) {
  const double evening = 1797532385;  // 2026-12-17 18:33:05 UTC
  const std::string time = DateText::timeOfDay(evening, "en_US", "UTC");
  EXPECT_NE(time.find("6:33:05"), std::string::npos) << time;
  EXPECT_EQ(time.find("Dec"), std::string::npos) << time;
  // The German style counts 24 hours, so 6:33:05 PM becomes 18:33:05.
  EXPECT_EQ(DateText::timeOfDay(evening, "de_DE", "UTC"), "18:33:05");
}

}  // namespace
}  // namespace varnex
