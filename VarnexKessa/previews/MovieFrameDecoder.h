// The first frame of a movie, decoded with FFmpeg from a random-access device (a RangeDevice over
// block requests in the decoding helper, a buffer over the whole content otherwise) and fitted
// into 440 × 440 with its sample aspect ratio and display rotation applied. Every open is
// restricted so that a movie can never make the decoder open anything else: only the listed
// container formats, no protocol at all, every nested open refused (a playlist, a concat script
// or a data reference inside a file named ".mp4" leads nowhere), QuickTime data references off,
// 1 MiB of probing, 16 streams, the listed video decoders with at most 8192 × 8192 pixels and one
// thread. Stateless; safe for concurrent use, each call on its own device.
#pragma once

#include <QIODevice>
#include <QImage>
#include <atomic>
#include <chrono>
#include <functional>
#include <optional>

namespace varnex {

class MovieFrameDecoder {
 public:
  using Deadline = std::chrono::steady_clock::time_point;

  static constexpr int kBufferSize = 65'536;
  static constexpr const char* kFormats = "mov,mp4,m4a,3gp,3g2,mj2,matroska,webm,avi,mpeg,mpegts";
  static constexpr const char* kDecoders =
      "h264,hevc,mpeg4,mpeg2video,mpeg1video,mjpeg,vp8,vp9,av1";
  static constexpr int kProbeSize = 1024 * 1024;
  static constexpr int kMaxStreams = 16;
  static constexpr int kMaxPixelsSide = 8192;

  // Stops FFmpeg's messages about malformed movies: for hostile input that is noise.
  static void silence();

  // Counts the nested opens the input asked for (every one refused); for the safety tests.
  static std::atomic<int>& nestedOpensForTesting();

  // The frame, 32-bit premultiplied ARGB with its longer side at most 440; none for a format or
  // codec not listed, a failed read, a nested open, or when `deadline` passes. `device` must be
  // open for reading, at position 0.
  static std::optional<QImage> firstFrame(QIODevice& device, Deadline deadline);
};

}  // namespace varnex
