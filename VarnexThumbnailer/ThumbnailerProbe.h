// The test build's extra requests (VarnexThumbnailerProbe only; the shipped helper has none):
// whole content beginning with "probe:hang" never answers, "probe:forge-count" and
// "probe:forge-441" answer with a malformed image, and a probe frame tries what the filter
// forbids and reports the outcome. One thread.
#pragma once

#include "VarnexThumbnailer/HelperServer.h"

namespace varnex::thumbnailer {

ProbeHooks probeHooks();

}  // namespace varnex::thumbnailer
