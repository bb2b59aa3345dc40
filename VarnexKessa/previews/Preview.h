// A rendered preview as the model hands it on: the image the thumbnail pipeline made. Immutable
// after construction.
#pragma once

#include <QImage>

namespace varnex {

class Preview {
 public:
  explicit Preview(QImage image) : image_(std::move(image)) {}
  const QImage& image() const { return image_; }

 private:
  const QImage image_;
};

}  // namespace varnex
