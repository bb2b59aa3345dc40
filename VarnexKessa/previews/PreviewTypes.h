// Which files can have a preview: a fixed table from file extension to a family of decoder, a
// media type and the family's preferred extension. It is a table in code, not the machine's
// shared-mime-info, so that every machine gives the same answer and no type is claimed that no
// decoder here reads. Immutable; safe for concurrent use. Free of Qt, so the model can ask it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace varnex {

enum class PreviewFamily { image, pdf, movie };

struct PreviewType {
  PreviewFamily family;
  std::string_view identifier;          // the media type, "image/png"
  std::string_view preferredExtension;  // "jpg" for "jpeg" and "jpe"
};

class PreviewTypes {
 public:
  // The type of `fileExtension` (without the dot, any case); none for an extension not in the
  // table, the empty one included.
  static std::optional<PreviewType> lookup(std::string_view fileExtension);

  // True when a preview is attempted: every type of the table (images, PDF documents, movies).
  static bool supports(std::string_view fileExtension);

  // The extension of a file name by the usual rule: the text after the last ".", none when the
  // name has no dot or ends in one.
  static std::string extensionOf(std::string_view fileName);
};

}  // namespace varnex
