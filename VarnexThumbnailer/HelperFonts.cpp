/*
 * Loads fontconfig's configuration and collects the real folders a font may be read from: the
 * configured font directories, and the folder each known font file resolves to.
 */
#include "VarnexThumbnailer/HelperFonts.h"

#include <fontconfig/fontconfig.h>

#include <set>
#include <system_error>

namespace varnex::thumbnailer {

std::vector<std::filesystem::path> readyFonts() {
  FcConfig* config = FcConfigGetCurrent();
  if (!config) return {};
  // An interval of zero turns the rescans off.
  FcConfigSetRescanInterval(config, 0);
  std::set<std::filesystem::path> folders;
  const auto add = [&](const FcChar8* name) {
    std::error_code error;
    const std::filesystem::path folder =
        std::filesystem::canonical(reinterpret_cast<const char*>(name), error);
    // A directory that does not exist or cannot be resolved is skipped.
    if (!error) folders.insert(folder);
  };
  if (FcStrList* dirs = FcConfigGetFontDirs(config)) {
    while (const FcChar8* dir = FcStrListNext(dirs)) add(dir);
    FcStrListDone(dirs);
  }
  // A font linked from elsewhere is read where it lies.
  if (const FcFontSet* fonts = FcConfigGetFonts(config, FcSetSystem)) {
    for (int i = 0; i < fonts->nfont; ++i) {
      FcChar8* file = nullptr;
      if (FcPatternGetString(fonts->fonts[i], FC_FILE, 0, &file) != FcResultMatch) continue;
      std::error_code error;
      const std::filesystem::path resolved =
          std::filesystem::canonical(reinterpret_cast<const char*>(file), error);
      // With /fonts/a.ttf linked to /data/b.ttf, this adds /data, which the directory list alone
      // could miss.
      if (!error) folders.insert(resolved.parent_path());
    }
  }
  return {folders.begin(), folders.end()};
}

}  // namespace varnex::thumbnailer
