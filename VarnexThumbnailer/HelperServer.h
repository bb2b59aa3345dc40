// The decoding helper's loop over its socket (docs/thumbnail-helper.md): one render request at
// a time, whole or ranged, each answered with an image or none; during a ranged render the
// file's bytes are asked of the app block by block. It trusts nothing the app sends beyond the
// frame rules, and ends at the end of the stream or at the first malformed frame. One thread.
#pragma once

#include <functional>

#include "VarnexKessa/previews/FrameChannel.h"
#include "VarnexKessa/previews/HelperFrames.h"

namespace varnex::thumbnailer {

// Extra requests of the test build (VarnexThumbnailerProbe); empty in the shipped helper.
struct ProbeHooks {
  // Sees each render request first; true when it answered the request itself.
  std::function<bool(const helper::RenderRequest&, const helper::FrameChannel&)> render;
  // Answers a probe frame.
  std::function<helper::ProbeReport()> probe;
};

// Serves `socket` until the app closes it (then 0) or breaks the protocol (then 2).
int serve(int socket, const ProbeHooks& hooks = {});

}  // namespace varnex::thumbnailer
