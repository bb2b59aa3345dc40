// A preview decoder whose renders the test releases one by one, so the pipeline's slots, waiters
// and purges can be driven step by step. Whole content beginning with "fail" gives none; other
// content gives a 10 × 10 image. Ranged renders read the first byte through the source and give
// a 20 × 20 image. Safe for concurrent use.
#pragma once

#include <condition_variable>
#include <mutex>
#include <vector>

#include "VarnexKessa/previews/PreviewDecoder.h"
#include "VarnexKessa/previews/RangeThumbnailSource.h"

namespace varnex::testing {

class GatedDecoder : public PreviewDecoder {
 public:
  // When false (the default), renders end at once.
  explicit GatedDecoder(bool gated = false) : gated_(gated) {}

  std::optional<QImage> decode(kessa::ByteView data, const PreviewType&, std::string_view, double,
                               std::stop_token stop) override {
    wait(stop);
    if (data.size() >= 4 &&
        std::string_view(reinterpret_cast<const char*>(data.data()), 4) == "fail") {
      return std::nullopt;
    }
    return image(10);
  }

  std::optional<QImage> decodeRanged(RangeSource& source, const PreviewType&, std::string_view,
                                     double, std::stop_token stop) override {
    {
      std::lock_guard lock(mutex_);
      ++ranged_;
    }
    wait(stop);
    std::uint8_t first = 0;
    if (source.copy(&first, 0, 1) != 1) return std::nullopt;
    return image(20);
  }

  // Lets the oldest waiting render (or the next one to come) finish.
  void open(int renders = 1) {
    std::lock_guard lock(mutex_);
    opened_ += renders;
    changed_.notify_all();
  }
  // Renders started so far (whole and ranged) and ranged ones among them.
  int started() const {
    std::lock_guard lock(mutex_);
    return started_;
  }
  int ranged() const {
    std::lock_guard lock(mutex_);
    return ranged_;
  }
  // Renders waiting at the gate now.
  int waiting() const {
    std::lock_guard lock(mutex_);
    return waiting_;
  }

 private:
  static QImage image(int side) {
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::green);
    return image;
  }
  void wait(const std::stop_token& stop) {
    std::unique_lock lock(mutex_);
    ++started_;
    if (!gated_) return;
    ++waiting_;
    changed_.wait(lock, stop, [&] { return opened_ > 0; });
    if (opened_ > 0) --opened_;
    --waiting_;
  }

  const bool gated_;
  mutable std::mutex mutex_;
  std::condition_variable_any changed_;
  int opened_ = 0;
  int started_ = 0;
  int ranged_ = 0;
  int waiting_ = 0;
};

}  // namespace varnex::testing
