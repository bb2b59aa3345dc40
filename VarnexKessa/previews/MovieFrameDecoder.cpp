/*
 * Feeds a Qt device to FFmpeg through callbacks and turns the first decoded video frame into an
 * image. firstFrame sets up the custom input, opens the container and then the decoder with
 * restrictive options, seeks to the start, and lets decodeFirst pump packets until a frame comes
 * out. The frame is then scaled and turned. The FFmpeg objects hold pointers to one another and to
 * the Input on the stack, so their declaration order matters: they are destroyed in reverse, the
 * container before the I/O context it reads from.
 */
#include "VarnexKessa/previews/MovieFrameDecoder.h"

#include <QTransform>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "VarnexKessa/previews/PreviewLimits.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace varnex {
namespace {

// The state behind every callback's opaque pointer. It borrows the device and must outlive the
// FFmpeg contexts that call back with it.
struct Input {
  QIODevice* device;
  MovieFrameDecoder::Deadline deadline;
};

int readPacket(void* opaque, std::uint8_t* buffer, int size) {
  auto* input = static_cast<Input*>(opaque);
  const qint64 got = input->device->read(reinterpret_cast<char*>(buffer), size);
  if (got < 0) return AVERROR(EIO);
  // FFmpeg expects an explicit end-of-file code from a read callback, not a count of 0.
  if (got == 0) return AVERROR_EOF;
  return static_cast<int>(got);
}

std::int64_t seekInput(void* opaque, std::int64_t offset, int whence) {
  QIODevice& device = *static_cast<Input*>(opaque)->device;
  // The force flag is only a hint mixed into `whence`; left in, it would make the comparisons
  // below fail.
  whence &= ~AVSEEK_FORCE;
  // FFmpeg asks for the size through the seek callback; the position must not move.
  if (whence == AVSEEK_SIZE) return device.size();
  std::int64_t target = offset;
  if (whence == SEEK_CUR) target = device.pos() + offset;
  if (whence == SEEK_END) target = device.size() + offset;
  if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END) return AVERROR(EINVAL);
  // The end itself is a valid target, and the next read there reports the end. In a device of 1000
  // bytes, SEEK_END with -8 gives 992, while +1 gives 1001 and fails.
  if (target < 0 || target > device.size() || !device.seek(target)) return AVERROR(EIO);
  return target;
}

// FFmpeg polls this between steps, and 1 makes it give up. It cannot cut short a device read
// already under way, so firstFrame checks the deadline again after decoding.
int interrupted(void* opaque) {
  return std::chrono::steady_clock::now() >= static_cast<Input*>(opaque)->deadline ? 1 : 0;
}

// Whatever the movie names (a playlist entry, a concat line, a data reference) is not opened.
int refuseOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
  MovieFrameDecoder::nestedOpensForTesting().fetch_add(1);
  return AVERROR(EPERM);
}

struct FormatCloser {
  void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
struct IoCloser {
  void operator()(AVIOContext* io) const {
    // FFmpeg may have replaced the buffer it was given, so the context's current one is freed, not
    // the pointer first allocated. It must go first, because avio_context_free does not free it.
    av_freep(&io->buffer);
    avio_context_free(&io);
  }
};
struct CodecCloser {
  void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct PacketCloser {
  void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct FrameCloser {
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct DictionaryCloser {
  void operator()(AVDictionary* dictionary) const { av_dict_free(&dictionary); }
};

// The first frame the decoder gives from the stream's packets, flushing at the end of the input.
std::unique_ptr<AVFrame, FrameCloser> decodeFirst(AVFormatContext* format, AVCodecContext* codec,
                                                  int stream) {
  std::unique_ptr<AVPacket, PacketCloser> packet(av_packet_alloc());
  std::unique_ptr<AVFrame, FrameCloser> frame(av_frame_alloc());
  if (!packet || !frame) return nullptr;
  bool ended = false;
  while (!ended) {
    const int read = av_read_frame(format, packet.get());
    if (read < 0) {
      ended = true;
      // A null packet starts draining. Decoders that reorder frames may hold the first one back
      // until then, as in a movie of a single frame.
      if (avcodec_send_packet(codec, nullptr) < 0) return nullptr;
    } else {
      const bool ours = packet->stream_index == stream;
      // Packets of other streams, such as audio, are skipped as if sent; the receive below then
      // just asks for more.
      const int sent = ours ? avcodec_send_packet(codec, packet.get()) : 0;
      // The packet is reused, so its data must be released on every pass, whether or not it was
      // sent.
      av_packet_unref(packet.get());
      if (sent < 0 && sent != AVERROR(EAGAIN)) return nullptr;
    }
    const int received = avcodec_receive_frame(codec, frame.get());
    if (received == 0) return frame;
    // EAGAIN means the decoder needs more input, so the loop goes on. Anything else, the end of
    // the stream included, means no frame.
    if (received != AVERROR(EAGAIN)) return nullptr;
  }
  return nullptr;
}

// `frame` scaled into 440 × 440 with its sample aspect ratio. sws_scale writes whole vector
// widths, past the end of a row whose bytes are not a multiple of them (13 pixels wide, say), so
// it scales into a frame FFmpeg sized and padded for itself and the rows are copied out.
std::optional<QImage> scaled(const AVFrame& frame, AVRational sampleAspect) {
  if (frame.width < 1 || frame.height < 1) return std::nullopt;
  double displayWidth = frame.width;
  // Non-square pixels stretch the width only. A 720 × 576 frame with an aspect of 16:15 displays
  // 768 wide, so the scale is 440 / 768 and the result is 440 × 330.
  if (sampleAspect.num > 0 && sampleAspect.den > 0) displayWidth *= av_q2d(sampleAspect);
  const double scale =
      std::min(1.0, preview::kMaxSide / std::max(displayWidth, static_cast<double>(frame.height)));
  // The clamp keeps a very thin frame at least one pixel wide or high where rounding would give 0.
  const int width =
      std::clamp(static_cast<int>(std::lround(displayWidth * scale)), 1, preview::kMaxSide);
  const int height =
      std::clamp(static_cast<int>(std::lround(frame.height * scale)), 1, preview::kMaxSide);
  // RGB32 is FFmpeg's name for 0xAARRGGBB in the machine's byte order, the layout of QImage's
  // ARGB32, so the rows can be copied unchanged.
  SwsContext* sws =
      sws_getContext(frame.width, frame.height, static_cast<AVPixelFormat>(frame.format), width,
                     height, AV_PIX_FMT_RGB32, SWS_BILINEAR, nullptr, nullptr, nullptr);
  if (!sws) return std::nullopt;
  std::unique_ptr<AVFrame, FrameCloser> out(av_frame_alloc());
  // Stays -1 when either allocation fails, so every path below reaches the single sws_freeContext
  // before returning.
  int rows = -1;
  if (out) {
    out->format = AV_PIX_FMT_RGB32;
    out->width = width;
    out->height = height;
    if (av_frame_get_buffer(out.get(), 0) == 0) {
      rows = sws_scale(sws, frame.data, frame.linesize, 0, frame.height, out->data, out->linesize);
    }
  }
  sws_freeContext(sws);
  if (rows != height) return std::nullopt;
  QImage image(width, height, QImage::Format_ARGB32);
  if (image.isNull()) return std::nullopt;
  const std::size_t row = static_cast<std::size_t>(width) * 4;
  for (int y = 0; y < height; ++y) {
    // The source advances by its linesize, which can be larger than the row because of padding;
    // only the visible pixels are copied.
    std::memcpy(image.scanLine(y), out->data[0] + static_cast<std::ptrdiff_t>(y) * out->linesize[0],
                row);
  }
  return image;
}

}  // namespace

void MovieFrameDecoder::silence() { av_log_set_level(AV_LOG_QUIET); }

std::atomic<int>& MovieFrameDecoder::nestedOpensForTesting() {
  static std::atomic<int> opens{0};
  return opens;
}

std::optional<QImage> MovieFrameDecoder::firstFrame(QIODevice& device, Deadline deadline) {
  Input input{&device, deadline};
  // Allocated with av_malloc because FFmpeg may free or replace this buffer itself.
  auto* buffer = static_cast<std::uint8_t*>(av_malloc(kBufferSize));
  if (!buffer) return std::nullopt;
  std::unique_ptr<AVIOContext, IoCloser> io(
      avio_alloc_context(buffer, kBufferSize, 0, &input, readPacket, nullptr, seekInput));
  if (!io) {
    // Without a context nothing owns the buffer yet, so IoCloser will not free it.
    av_free(buffer);
    return std::nullopt;
  }
  AVFormatContext* opened = avformat_alloc_context();
  if (!opened) return std::nullopt;
  opened->pb = io.get();
  // Tells FFmpeg that the I/O context belongs to the caller, so closing the container leaves it
  // for IoCloser to free.
  opened->flags |= AVFMT_FLAG_CUSTOM_IO;
  opened->io_open = refuseOpen;
  opened->interrupt_callback = {interrupted, &input};

  AVDictionary* raw = nullptr;
  av_dict_set(&raw, "format_whitelist", kFormats, 0);
  // A list naming no real protocol: the input may open nothing by name.
  av_dict_set(&raw, "protocol_whitelist", "none", 0);
  av_dict_set(&raw, "codec_whitelist", kDecoders, 0);
  av_dict_set_int(&raw, "probesize", kProbeSize, 0);
  av_dict_set_int(&raw, "max_streams", kMaxStreams, 0);
  av_dict_set_int(&raw, "enable_drefs", 0, 0);
  av_dict_set_int(&raw, "use_absolute_path", 0, 0);
  std::unique_ptr<AVDictionary, DictionaryCloser> options(raw);
  // On failure avformat_open_input frees the context itself.
  AVDictionary* consumed = options.release();
  // Recognised options are taken out and the pointer is replaced by a dictionary of the rest. That
  // is why ownership is released before the call and taken back right after it, on failure too.
  const int status = avformat_open_input(&opened, "movie", nullptr, &consumed);
  options.reset(consumed);
  if (status < 0) return std::nullopt;
  // Owned only from here, once opening has succeeded; an earlier owner would free the context a
  // second time after a failure.
  std::unique_ptr<AVFormatContext, FormatCloser> format(opened);
  if (avformat_find_stream_info(format.get(), nullptr) < 0) return std::nullopt;

  const AVCodec* decoder = nullptr;
  // Also picks the decoder for the chosen stream. The two -1 arguments mean no particular stream
  // is wanted and none is related.
  const int stream = av_find_best_stream(format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
  if (stream < 0 || !decoder) return std::nullopt;
  AVStream* video = format->streams[stream];
  std::unique_ptr<AVCodecContext, CodecCloser> codec(avcodec_alloc_context3(decoder));
  // Copies what the container knows about the stream, including setup data that some codecs keep
  // outside their packets.
  if (!codec || avcodec_parameters_to_context(codec.get(), video->codecpar) < 0) {
    return std::nullopt;
  }
  AVDictionary* codecRaw = nullptr;
  av_dict_set(&codecRaw, "codec_whitelist", kDecoders, 0);
  // This limits the area, 67,108,864 pixels, and not each side: a frame wider than 8192 can pass
  // if it is low enough.
  av_dict_set_int(&codecRaw, "max_pixels",
                  static_cast<std::int64_t>(kMaxPixelsSide) * kMaxPixelsSide, 0);
  av_dict_set_int(&codecRaw, "threads", 1, 0);
  const int codecOpened = avcodec_open2(codec.get(), decoder, &codecRaw);
  av_dict_free(&codecRaw);
  if (codecOpened < 0) return std::nullopt;

  // The frame is the first after the start, wherever probing left the input.
  if (av_seek_frame(format.get(), stream, 0, AVSEEK_FLAG_BACKWARD) < 0 &&
      avformat_seek_file(format.get(), -1, INT64_MIN, 0, 0, 0) < 0) {
    return std::nullopt;
  }
  // The decoder has been given no packets yet, so it needs no flush after the seek.
  std::unique_ptr<AVFrame, FrameCloser> frame = decodeFirst(format.get(), codec.get(), stream);
  if (!frame || std::chrono::steady_clock::now() >= deadline) return std::nullopt;

  AVRational sampleAspect = av_guess_sample_aspect_ratio(format.get(), video, frame.get());
  std::optional<QImage> image = scaled(*frame, sampleAspect);
  if (!image) return std::nullopt;
  if (const auto* matrix = reinterpret_cast<const std::int32_t*>(
          av_stream_get_side_data(video, AV_PKT_DATA_DISPLAYMATRIX, nullptr))) {
    // The matrix turns counter-clockwise; QTransform turns clockwise on screen.
    const double degrees = av_display_rotation_get(matrix);
    // A degenerate matrix gives NaN, which is skipped. Other angles snap to the nearest quarter
    // turn, which at most swaps the sides and so keeps the image within its limit: -90 becomes a
    // clockwise turn of 90, and 30 becomes 0.
    if (std::isfinite(degrees) && std::lround(degrees) % 360 != 0) {
      *image = image->transformed(QTransform().rotate(-std::round(degrees / 90.0) * 90.0));
    }
  }
  // The scaled image has straight alpha, so it is premultiplied only here, after the turn.
  return image->convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

}  // namespace varnex
