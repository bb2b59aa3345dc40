// The fonts the PDF renderer may still open once the helper is locked (docs/thumbnail-helper.md).
// Poppler opens a font file only when a page asks for a font it does not carry, and finds it
// through fontconfig, whose configuration and caches are loaded before the lock and never looked
// at again; the folders of the font files stay readable. One thread, before the lock.
#pragma once

#include <filesystem>
#include <vector>

namespace varnex::thumbnailer {

// Loads fontconfig's configuration now and turns off its rescans (which would read the
// configuration again); returns the folders that hold the fonts it knows, resolved through
// their links, each once. Empty when fontconfig has no configuration. Never throws.
std::vector<std::filesystem::path> readyFonts();

}  // namespace varnex::thumbnailer
