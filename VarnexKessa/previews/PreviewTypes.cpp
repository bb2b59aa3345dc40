/*
 * An extension is lowercased and compared with a fixed table whose rows pair it with a shared type
 * constant. Support is defined as having a row, so the two answers cannot disagree. Taking the
 * extension from a file name is a separate step that leaves the case as it is, since the lookup
 * folds it.
 */
#include "VarnexKessa/previews/PreviewTypes.h"

#include <array>
#include <cctype>

namespace varnex {
namespace {

// The views point at string literals, so a type copied out of a row stays valid for the whole run.
struct Row {
  std::string_view extension;
  PreviewType type;
};

constexpr PreviewType kPng{PreviewFamily::image, "image/png", "png"};
constexpr PreviewType kJpeg{PreviewFamily::image, "image/jpeg", "jpg"};
constexpr PreviewType kGif{PreviewFamily::image, "image/gif", "gif"};
constexpr PreviewType kBmp{PreviewFamily::image, "image/bmp", "bmp"};
constexpr PreviewType kWebp{PreviewFamily::image, "image/webp", "webp"};
constexpr PreviewType kTiff{PreviewFamily::image, "image/tiff", "tiff"};
constexpr PreviewType kPdf{PreviewFamily::pdf, "application/pdf", "pdf"};
constexpr PreviewType kQuickTime{PreviewFamily::movie, "video/quicktime", "mov"};
constexpr PreviewType kMp4{PreviewFamily::movie, "video/mp4", "mp4"};
constexpr PreviewType kM4v{PreviewFamily::movie, "video/x-m4v", "m4v"};
constexpr PreviewType k3gpp{PreviewFamily::movie, "video/3gpp", "3gp"};
constexpr PreviewType k3gpp2{PreviewFamily::movie, "video/3gpp2", "3g2"};
constexpr PreviewType kMatroska{PreviewFamily::movie, "video/x-matroska", "mkv"};
constexpr PreviewType kWebm{PreviewFamily::movie, "video/webm", "webm"};
constexpr PreviewType kAvi{PreviewFamily::movie, "video/x-msvideo", "avi"};
constexpr PreviewType kMpeg{PreviewFamily::movie, "video/mpeg", "mpg"};
constexpr PreviewType kTransport{PreviewFamily::movie, "video/mp2t", "ts"};

// Several spellings may share one type: "jpg", "jpeg" and "jpe" all give kJpeg. A new extension
// longer than four characters also needs kLongestExtension raised, or lookup refuses it before
// reaching the table.
constexpr std::array kTable{
    Row{"png", kPng},      Row{"jpg", kJpeg},      Row{"jpeg", kJpeg},      Row{"jpe", kJpeg},
    Row{"gif", kGif},      Row{"bmp", kBmp},       Row{"webp", kWebp},      Row{"tif", kTiff},
    Row{"tiff", kTiff},    Row{"pdf", kPdf},       Row{"mov", kQuickTime},  Row{"mp4", kMp4},
    Row{"m4v", kM4v},      Row{"3gp", k3gpp},      Row{"3g2", k3gpp2},      Row{"mkv", kMatroska},
    Row{"webm", kWebm},    Row{"avi", kAvi},       Row{"mpg", kMpeg},       Row{"mpeg", kMpeg},
    Row{"ts", kTransport}, Row{"mts", kTransport}, Row{"m2ts", kTransport},
};

// No table extension is longer than this; a longer one is not looked at.
constexpr std::size_t kLongestExtension = 4;

}  // namespace

std::optional<PreviewType> PreviewTypes::lookup(std::string_view fileExtension) {
  if (fileExtension.empty() || fileExtension.size() > kLongestExtension) return std::nullopt;
  std::string lower(fileExtension);
  // The cast to unsigned char is needed because std::tolower is undefined for negative values
  // other than EOF, which a plain char may hold for non-ASCII bytes.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const Row& row : kTable) {
    if (row.extension == lower) return row.type;
  }
  return std::nullopt;
}

bool PreviewTypes::supports(std::string_view fileExtension) {
  const std::optional<PreviewType> type = lookup(fileExtension);
  return type.has_value();
}

std::string PreviewTypes::extensionOf(std::string_view fileName) {
  const std::size_t slash = fileName.rfind('/');
  // The folder part goes first, so a dot in it is not taken for the name's: "a.b/c" gives an empty
  // string, while "a/b.tar.gz" gives "gz".
  if (slash != std::string_view::npos) fileName.remove_prefix(slash + 1);
  const std::size_t dot = fileName.rfind('.');
  if (dot == std::string_view::npos) return {};
  // A name ending in a dot gives an empty string, which lookup refuses.
  return std::string(fileName.substr(dot + 1));
}

}  // namespace varnex
