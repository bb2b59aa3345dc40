// Movies the thumbnail tests and benchmark make for themselves at run time with the ffmpeg
// program (scripts/setup installs it) and its built-in mpeg4 and mjpeg encoders: a few frames of
// a test pattern, the index at the front or the end, a display matrix patched into the track
// header, a non-square sample aspect ratio. No movie file is checked in.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "platform/Bytes.h"

namespace varnex::testing {

struct MovieSpec {
  const char* extension = "mp4";  // mp4 or mov
  const char* codec = "mpeg4";    // mpeg4 or mjpeg
  int width = 160, height = 120;
  double seconds = 0.4;
  bool indexAtFront = true;
  const char* sampleAspect = "1/1";
  // mpeg4 quality (1 best); a low number makes a large file.
  int quality = 5;
  // Noise on every frame, so the size grows with the length: about 850 KB a frame at 1280 × 720
  // and quality 1, 10 frames a second.
  bool noise = false;
};

inline kessa::Bytes movie(const MovieSpec& spec) {
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() /
      ("kessa-movie-" + std::to_string(::getpid()) + "-" + std::to_string(std::rand()));
  std::filesystem::create_directories(folder);
  const std::filesystem::path out = folder / (std::string("clip.") + spec.extension);
  std::string command =
      "ffmpeg -nostdin -v error -f lavfi -i testsrc=size=" + std::to_string(spec.width) + "x" +
      std::to_string(spec.height) + ":rate=10:duration=" + std::to_string(spec.seconds) +
      " -vf setsar=" + spec.sampleAspect + (spec.noise ? ",noise=alls=60:allf=t+u" : "") +
      " -c:v " + spec.codec + " -q:v " + std::to_string(spec.quality) +
      (std::strcmp(spec.codec, "mjpeg") == 0 ? " -pix_fmt yuvj420p" : "") +
      (spec.indexAtFront ? " -movflags +faststart" : "") + " -y " + out.string();
  if (std::system(command.c_str()) != 0) throw std::runtime_error("ffmpeg failed: " + command);
  std::ifstream in(out, std::ios::binary);
  kessa::Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::filesystem::remove_all(folder);
  return bytes;
}

inline std::uint32_t bigEndian32(const kessa::Bytes& bytes, std::size_t at) {
  return std::uint32_t{bytes[at]} << 24 | std::uint32_t{bytes[at + 1]} << 16 |
         std::uint32_t{bytes[at + 2]} << 8 | bytes[at + 3];
}

inline void putBigEndian32(kessa::Bytes& bytes, std::size_t at, std::uint32_t value) {
  for (int shift = 24, i = 0; shift >= 0; shift -= 8, ++i) bytes[at + i] = (value >> shift) & 0xff;
}

// Where the first box named `name` starts, or npos; a crude scan, enough for the fixtures.
inline std::size_t boxAt(const kessa::Bytes& bytes, const char* name) {
  for (std::size_t i = 4; i + 4 <= bytes.size(); ++i) {
    if (std::memcmp(bytes.data() + i, name, 4) == 0) return i - 4;
  }
  return std::string::npos;
}

// `bytes` with the video track's matrix turned by 90°, as a phone writes a portrait clip.
inline kessa::Bytes rotated90(kessa::Bytes bytes) {
  const std::size_t tkhd = boxAt(bytes, "tkhd");
  if (tkhd == std::string::npos || bytes[tkhd + 8] != 0) throw std::runtime_error("no tkhd v0");
  // Size, name, version and flags, two times, track id, reserved, duration, 8 reserved, layer,
  // group, volume, reserved: the matrix follows.
  std::size_t at = tkhd + 8 + 4 + 4 + 4 + 4 + 4 + 4 + 8 + 2 + 2 + 2 + 2;
  const std::int32_t matrix[9] = {0, 0x10000, 0, -0x10000, 0, 0, 0, 0, 0x40000000};
  for (std::int32_t value : matrix) {
    putBigEndian32(bytes, at, static_cast<std::uint32_t>(value));
    at += 4;
  }
  return bytes;
}

// `bytes` (a movie with its index at the end, so no sample offset moves) with the track's data
// in another file: its "url " data reference replaced by a Macintosh alias to the absolute
// `path`, as a hostile upload would carry it. Every box around the reference grows to match.
inline kessa::Bytes withExternalReference(kessa::Bytes bytes, const std::string& path) {
  const std::size_t dref = boxAt(bytes, "dref");
  const std::size_t url = boxAt(bytes, "url ");
  if (dref == std::string::npos || url != dref + 16 || bigEndian32(bytes, url) != 12) {
    throw std::runtime_error("no self-contained data reference");
  }
  kessa::Bytes alias(4 + 4 + 4 + 154, 0);
  std::memcpy(alias.data() + 4, "alis", 4);
  const std::size_t padded = path.size() + (path.size() & 1);
  alias.push_back(0);
  alias.push_back(2);  // an absolute path follows
  alias.push_back(static_cast<std::uint8_t>(padded >> 8));
  alias.push_back(static_cast<std::uint8_t>(padded));
  alias.insert(alias.end(), path.begin(), path.end());
  if (path.size() & 1) alias.push_back(0);
  for (std::uint8_t end : {0xff, 0xff, 0x00, 0x00}) alias.push_back(end);
  putBigEndian32(alias, 0, static_cast<std::uint32_t>(alias.size()));
  const std::uint32_t growth = static_cast<std::uint32_t>(alias.size() - 12);
  // Each enclosing box is the nearest of its name before the reference.
  for (const char* name : {"moov", "trak", "mdia", "minf", "dinf"}) {
    std::size_t at = std::string::npos;
    for (std::size_t i = 4; i + 4 <= url; ++i) {
      if (std::memcmp(bytes.data() + i, name, 4) == 0) at = i - 4;
    }
    if (at == std::string::npos) throw std::runtime_error(std::string("no ") + name);
    putBigEndian32(bytes, at, bigEndian32(bytes, at) + growth);
  }
  putBigEndian32(bytes, dref, bigEndian32(bytes, dref) + growth);
  bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(url),
              bytes.begin() + static_cast<std::ptrdiff_t>(url + 12));
  bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(url), alias.begin(), alias.end());
  return bytes;
}

}  // namespace varnex::testing
