// Files the thumbnail tests and benchmark make for themselves: PNGs of any size (optionally
// padded with a private ancillary chunk to an exact length), JPEGs with an EXIF segment that
// carries an orientation and an embedded preview, noise JPEGs, hand-written PDF documents, and
// an SVG. Written with Qt and a few hand-made bytes, so no fixture file is checked in.
#pragma once

#include <QBuffer>
#include <QColor>
#include <QImage>
#include <QPainter>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/Bytes.h"

namespace varnex::testing {

// The parts one after another. Sized first and copied into place: GCC 12 at -O3 warns falsely
// about inserting into a short vector.
inline kessa::Bytes joined(std::initializer_list<kessa::ByteView> parts) {
  std::size_t size = 0;
  for (kessa::ByteView part : parts) size += part.size();
  kessa::Bytes out(size);
  std::size_t at = 0;
  for (kessa::ByteView part : parts) {
    if (!part.empty()) std::memcpy(out.data() + at, part.data(), part.size());
    at += part.size();
  }
  return out;
}

inline kessa::Bytes encoded(const QImage& image, const char* format, int quality = -1) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, format, quality);
  return kessa::Bytes(bytes.begin(), bytes.end());
}

// A picture with a red left half and a blue right half, so turns and mirrors show.
inline QImage halves(int width, int height) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(Qt::blue);
  QPainter painter(&image);
  painter.fillRect(0, 0, width / 2, height, Qt::red);
  return image;
}

inline kessa::Bytes png(int width, int height) { return encoded(halves(width, height), "png"); }

inline std::uint32_t crc32(const std::uint8_t* data, std::size_t size) {
  std::uint32_t crc = 0xffffffff;
  for (std::size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

inline void putBig32(kessa::Bytes& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// `png` with a chunk of `type` and `data` inserted before its IEND chunk.
inline kessa::Bytes withChunk(const kessa::Bytes& png, const char* type, const kessa::Bytes& data) {
  const std::size_t iend = png.size() - 12;
  kessa::Bytes chunk;
  putBig32(chunk, static_cast<std::uint32_t>(data.size()));
  chunk.insert(chunk.end(), type, type + 4);
  chunk.insert(chunk.end(), data.begin(), data.end());
  putBig32(chunk, crc32(chunk.data() + 4, chunk.size() - 4));
  kessa::Bytes out(png.begin(), png.begin() + static_cast<std::ptrdiff_t>(iend));
  out.insert(out.end(), chunk.begin(), chunk.end());
  out.insert(out.end(), png.begin() + static_cast<std::ptrdiff_t>(iend), png.end());
  return out;
}

// A 100 × 50 PNG padded with a private ancillary chunk to exactly `size` bytes.
inline kessa::Bytes paddedPng(std::size_t size) {
  const kessa::Bytes plain = png(100, 50);
  return withChunk(plain, "vkPd", kessa::Bytes(size - plain.size() - 12, 0));
}

inline void putLittle16(kessa::Bytes& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}
inline void putLittle32(kessa::Bytes& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8)
    out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// An EXIF APP1 segment (little-endian TIFF) with `orientation` in IFD0 and, when given, the
// embedded `preview` JPEG named by IFD1.
inline kessa::Bytes exifSegment(int orientation, const std::optional<kessa::Bytes>& preview) {
  kessa::Bytes tiff;
  tiff.reserve(64 + (preview ? preview->size() : 0));
  tiff.insert(tiff.end(), {'I', 'I', 42, 0});
  putLittle32(tiff, 8);
  // IFD0: one entry, then the offset of IFD1 (8 + 2 + 12 + 4 = 26) or 0.
  putLittle16(tiff, 1);
  putLittle16(tiff, 0x0112);
  putLittle16(tiff, 3);
  putLittle32(tiff, 1);
  putLittle16(tiff, static_cast<std::uint16_t>(orientation));
  putLittle16(tiff, 0);
  putLittle32(tiff, preview ? 26 : 0);
  if (preview) {
    // IFD1: two entries (2 + 24 + 4 bytes), then the preview at 26 + 30 = 56.
    putLittle16(tiff, 2);
    putLittle16(tiff, 0x0201);
    putLittle16(tiff, 4);
    putLittle32(tiff, 1);
    putLittle32(tiff, 56);
    putLittle16(tiff, 0x0202);
    putLittle16(tiff, 4);
    putLittle32(tiff, 1);
    putLittle32(tiff, static_cast<std::uint32_t>(preview->size()));
    putLittle32(tiff, 0);
    tiff.insert(tiff.end(), preview->begin(), preview->end());
  }
  kessa::Bytes segment;
  segment.reserve(10 + tiff.size());
  segment.push_back(0xff);
  segment.push_back(0xe1);
  const std::size_t length = 2 + 6 + tiff.size();
  segment.push_back(static_cast<std::uint8_t>(length >> 8));
  segment.push_back(static_cast<std::uint8_t>(length));
  for (char c : {'E', 'x', 'i', 'f', '\0', '\0'}) segment.push_back(static_cast<std::uint8_t>(c));
  segment.insert(segment.end(), tiff.begin(), tiff.end());
  return segment;
}

// `jpeg` with `segment` right after its start-of-image marker.
inline kessa::Bytes withSegment(const kessa::Bytes& jpeg, const kessa::Bytes& segment) {
  const kessa::ByteView whole(jpeg);
  return joined({whole.first(2), segment, whole.subspan(2)});
}

// A JPEG of `image` with an EXIF segment of `orientation` and, when `previewSize` is given, an
// embedded preview of that size.
inline kessa::Bytes exifJpeg(const QImage& image, int orientation, std::optional<QSize> previewSize,
                             int quality = 90) {
  std::optional<kessa::Bytes> preview;
  if (previewSize) {
    preview = encoded(halves(previewSize->width(), previewSize->height()), "jpeg", 80);
  }
  return withSegment(encoded(image, "jpeg", quality), exifSegment(orientation, preview));
}

// Noise of a fixed seed: a JPEG of it cannot be compressed much.
inline QImage noise(int width, int height, std::uint32_t seed = 7) {
  QImage image(width, height, QImage::Format_RGB32);
  std::mt19937 random(seed);
  for (int y = 0; y < height; ++y) {
    auto* line = reinterpret_cast<std::uint32_t*>(image.scanLine(y));
    for (int x = 0; x < width; ++x) line[x] = 0xff000000u | (random() & 0xffffffu);
  }
  return image;
}

// A PDF written by hand with a correct cross-reference table. Page 1 has `cropBox` (points,
// "0 0 600 800") and `rotate`; each extra page draws an image of `extraImageBytes` raw bytes.
inline kessa::Bytes pdf(const std::string& cropBox, int rotate, int extraPages = 0,
                        std::size_t extraImageBytes = 0) {
  std::vector<std::string> objects;
  std::string kids = "3 0 R";
  for (int i = 0; i < extraPages; ++i) kids += " " + std::to_string(5 + 2 * i) + " 0 R";
  objects.push_back("<</Type/Catalog/Pages 2 0 R>>");
  objects.push_back("<</Type/Pages/Kids[" + kids + "]/Count " + std::to_string(1 + extraPages) +
                    ">>");
  const std::string drawing = "0 0 1 rg 100 100 200 300 re f";
  objects.push_back("<</Type/Page/Parent 2 0 R/MediaBox[0 0 600 800]/CropBox[" + cropBox +
                    "]/Rotate " + std::to_string(rotate) + "/Contents 4 0 R>>");
  objects.push_back("<</Length " + std::to_string(drawing.size()) + ">>stream\n" + drawing +
                    "\nendstream");
  const int side = static_cast<int>(std::sqrt(static_cast<double>(extraImageBytes) / 3));
  for (int i = 0; i < extraPages; ++i) {
    const int image = 6 + 2 * i;
    objects.push_back("<</Type/Page/Parent 2 0 R/MediaBox[0 0 600 800]/Resources<</XObject<</Im " +
                      std::to_string(image) + " 0 R>>>>>>");
    const std::size_t bytes = static_cast<std::size_t>(side) * side * 3;
    objects.push_back("<</Type/XObject/Subtype/Image/Width " + std::to_string(side) + "/Height " +
                      std::to_string(side) + "/ColorSpace/DeviceRGB/BitsPerComponent 8/Length " +
                      std::to_string(bytes) + ">>stream\n" + std::string(bytes, '\x7f') +
                      "\nendstream");
  }
  std::string out = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t xref = out.size();
  out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (std::size_t offset : offsets) {
    char line[32];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
    out += line;
  }
  out += "trailer\n<</Size " + std::to_string(objects.size() + 1) + "/Root 1 0 R>>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return kessa::bytesOf(out);
}

// A PDF of one 400 × 200 point page with `text` in Helvetica, which the file does not carry.
inline kessa::Bytes textPdf(const std::string& text) {
  const std::string drawing = "BT /F1 48 Tf 20 80 Td (" + text + ") Tj ET";
  return kessa::bytesOf(
      "%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n"
      "2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n"
      "3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 400 200]/Contents 4 0 R"
      "/Resources<</Font<</F1 5 0 R>>>>>>endobj\n"
      "4 0 obj<</Length " +
      std::to_string(drawing.size()) + ">>stream\n" + drawing +
      "\nendstream\nendobj\n"
      "5 0 obj<</Type/Font/Subtype/Type1/BaseFont/Helvetica>>endobj\n"
      "trailer<</Root 1 0 R>>\n%%EOF\n");
}

// A 1 × 1 GIF (Qt writes no GIF).
inline kessa::Bytes gif() {
  static constexpr unsigned char kGif[] = {'G', 'I',  'F', '8', '9', 'a', 1, 0,   1, 0, 0x80, 0,
                                           0,   0xff, 0,   0,   0,   0,   0, ',', 0, 0, 0,    0,
                                           1,   0,    1,   0,   0,   2,   2, 'D', 1, 0, ';'};
  return kessa::Bytes(std::begin(kGif), std::end(kGif));
}

inline kessa::Bytes svg() {
  return kessa::bytesOf(
      "<?xml version=\"1.0\"?><svg xmlns=\"http://www.w3.org/2000/svg\" width=\"64\" "
      "height=\"64\"><rect width=\"64\" height=\"64\" fill=\"red\"/></svg>");
}

}  // namespace varnex::testing
