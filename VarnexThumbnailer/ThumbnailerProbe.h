// The test build's extra requests (VarnexThumbnailerProbe only; the shipped helper has none):
// whole content beginning with "probe:hang" never answers, "probe:forge-count" and
// "probe:forge-441" answer with a malformed image, a ranged request for the extension
// "probe-stall" asks for 8 MiB of blocks and then reads nothing, and a probe frame tries each call
// the helper's limits forbid (removing, renaming, truncating, creating, changing modes and owners,
// linking, opening for writing or outside what it reads, sockets, io_uring, programs, processes,
// signals, mounts) and reports each errno with the Landlock ABI it was locked with. One thread.
#pragma once

#include "VarnexThumbnailer/HelperServer.h"

namespace varnex::thumbnailer {

ProbeHooks probeHooks(int landlockAbi);

}  // namespace varnex::thumbnailer
