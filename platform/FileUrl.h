// File URLs of local folders, the form in which settings files name folders: "file://", then
// the absolute path with every byte other than ASCII letters, digits, "-", ".", "_", "~" and "/"
// written as "%" and two upper-case hexadecimal digits, then a final "/". Stateless; safe for
// concurrent use.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kessa {

class FileUrl {
 public:
  // The URL of the folder `folder` (made absolute against the working folder when relative).
  static std::string ofFolder(const std::filesystem::path& folder);
  // The URL of the file or folder `item` without a final "/" (the root aside), as records name
  // the items they keep. The path is kept as given (made absolute), "." and ".." too: through a
  // symbolic link "in/link/../f" is not "in/f", and a record must read back as the very path it
  // was given, which parse() of it gives.
  static std::string ofItem(const std::filesystem::path& item);

  // The absolute path that `text` names, as written ("." and ".." kept), without a final "/"
  // (the root aside), when `text` is a file URL: the scheme "file" in any case, an empty or
  // "localhost" host, a path that begins with "/", well-formed percent escapes, no query, fragment
  // or NUL byte. None otherwise.
  static std::optional<std::filesystem::path> parse(std::string_view text);
};

}  // namespace kessa
