// The one QApplication of a shell test program: offscreen, with a private runtime folder and the
// app's resources (the Inter font registered, the mark) from the build's resource folder.
#pragma once

#include <QApplication>
#include <QColor>
#include <QImage>
#include <cstdlib>
#include <filesystem>

#include "VarnexKessa/shell/Theme.h"

namespace varnex::testing {

inline QApplication& offscreenApp() {
  static QApplication* app = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static const std::filesystem::path runtime =
        std::filesystem::temp_directory_path() / ("kessa-shell-tests-" + std::to_string(getpid()));
    std::filesystem::create_directories(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    static int argc = 1;
    static char name[] = "shell-tests";
    static char* argv[] = {name, nullptr};
    auto* made = new QApplication(argc, argv);
    Theme::setResourceFolder(KESSA_SHELL_RESOURCES);
    Theme::registerFonts();
    return made;
  }();
  return *app;
}

// True when `actual` is `expected` within `tolerance` in each channel.
inline bool near(const QColor& actual, const QColor& expected, int tolerance = 2) {
  return std::abs(actual.red() - expected.red()) <= tolerance &&
         std::abs(actual.green() - expected.green()) <= tolerance &&
         std::abs(actual.blue() - expected.blue()) <= tolerance;
}

// `over` drawn at `opacity` on `under`.
inline QColor blended(const QColor& over, const QColor& under, double opacity) {
  auto mix = [&](int a, int b) { return static_cast<int>(a * opacity + b * (1 - opacity) + 0.5); };
  return QColor(mix(over.red(), under.red()), mix(over.green(), under.green()),
                mix(over.blue(), under.blue()));
}

}  // namespace varnex::testing
