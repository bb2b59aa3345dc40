// A random-access, read-only QIODevice over a file that is read piece by piece through a copy
// function, so Qt's image readers and poppler can decode a file that is not in memory: over a
// RangeThumbnailSource in the app, over block requests to the app in the decoding helper.
// size() is the file's size. A read inside the file that gets nothing means the source stopped
// (budget, deadline, failure, cancellation): it gives -1, and so does every later read. One
// thread at a time, like any QIODevice.
#pragma once

#include <QIODevice>
#include <cstdint>
#include <functional>

namespace varnex {

class RangeSource;

class RangeDevice : public QIODevice {
 public:
  // Writes up to `count` bytes of the file from `offset` to `to`; returns how many, 0 meaning
  // nothing (end of data or failure). The same contract as RangeThumbnailSource::copy.
  using Copy =
      std::function<std::int64_t(std::uint8_t* to, std::int64_t offset, std::int64_t count)>;

  // Opened for reading. `copy` is called on the reading thread.
  RangeDevice(std::int64_t size, Copy copy);
  // Over `source`, which must outlive the device.
  explicit RangeDevice(RangeSource& source);

  bool isSequential() const override { return false; }
  qint64 size() const override { return size_; }
  // True once a read inside the file got nothing.
  bool failed() const { return failed_; }

 protected:
  qint64 readData(char* data, qint64 maxSize) override;
  qint64 writeData(const char*, qint64) override { return -1; }

 private:
  const std::int64_t size_;
  const Copy copy_;
  bool failed_ = false;
};

}  // namespace varnex
