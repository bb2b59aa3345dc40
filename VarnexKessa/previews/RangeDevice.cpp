/*
 * Qt's reads become calls of the copy function at the device's current position, and the first
 * empty result inside the file is remembered.
 */
#include "VarnexKessa/previews/RangeDevice.h"

#include <utility>

#include "VarnexKessa/previews/RangeSource.h"

namespace varnex {

RangeDevice::RangeDevice(std::int64_t size, Copy copy) : size_(size), copy_(std::move(copy)) {
  // Unbuffered keeps Qt from reading ahead into a buffer of its own.
  QIODevice::open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

RangeDevice::RangeDevice(RangeSource& source)
    : RangeDevice(source.size(),
                  [&source](std::uint8_t* to, std::int64_t offset, std::int64_t count) {
                    return source.copy(to, offset, count);
                  }) {}

qint64 RangeDevice::readData(char* data, qint64 maxSize) {
  if (failed_) return -1;
  const qint64 position = pos();
  // The end of the file gives 0 and does not mark the device as failed.
  if (position >= size_ || maxSize <= 0) return 0;
  const std::int64_t got = copy_(reinterpret_cast<std::uint8_t*>(data), position, maxSize);
  if (got <= 0) {
    failed_ = true;
    return -1;
  }
  return got;
}

}  // namespace varnex
