// Where the app's programs and files lie, found from the place of the running program. `cmake
// --install` lays them out under a prefix (/usr for the package, a release folder for the
// tarball), and the build's app/ folder repeats the layout with links:
//   <prefix>/bin/varnex-kessa
//   <prefix>/libexec/varnex-kessa/   the helpers: VarnexNativeMount, VarnexJournalHost,
//                                    VarnexThumbnailer
//   <prefix>/share/varnex-kessa/     app.json (docs/app-info.md), the fonts, the mark, icons/
// Nothing here comes from the environment or a path compiled in: a copy moved elsewhere as a
// whole still finds its parts. Immutable value.
#pragma once

#include <filesystem>

namespace varnex {

struct InstallLayout {
  // Installed under these names: never change (the desktop entry and the package name them).
  static constexpr const char* kProgram = "varnex-kessa";
  static constexpr const char* kFolder = "varnex-kessa";

  // The folder holding bin/, libexec/ and share/.
  std::filesystem::path prefix;

  // The layout around `program`, a path of <prefix>/bin/varnex-kessa.
  static InstallLayout around(const std::filesystem::path& program);
  // The layout around this process's own program (/proc/self/exe, links resolved); an empty
  // prefix when it cannot be read.
  static InstallLayout ofThisProgram();

  std::filesystem::path program() const { return prefix / "bin" / kProgram; }
  std::filesystem::path helpers() const { return prefix / "libexec" / kFolder; }
  std::filesystem::path resources() const { return prefix / "share" / kFolder; }
};

}  // namespace varnex
