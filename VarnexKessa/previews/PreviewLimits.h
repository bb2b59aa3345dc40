// The bounds every preview keeps, in one place: the renderers, the pipeline, the helper and the
// app's check of the helper's replies all read them.
#pragma once

#include <cstdint>

namespace varnex::preview {

// The longer side of a preview, in pixels, at the most.
inline constexpr int kMaxSide = 440;
// Whole content is rendered up to this size (exactly 8 MiB included); larger files are read in
// ranges.
inline constexpr std::int64_t kWholeLimit = 8 * 1024 * 1024;
// A stored preview (PNG in the disk preview cache) is at most this long.
inline constexpr std::int64_t kStoredLimit = 2 * 1024 * 1024;
// A ranged render fetches at most this many bytes.
inline constexpr std::int64_t kRangeBudget = 2 * 1024 * 1024;
// Every render, whole or ranged, gives up after this many seconds.
inline constexpr double kRenderSeconds = 12;

}  // namespace varnex::preview
