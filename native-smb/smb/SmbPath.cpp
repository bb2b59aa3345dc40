/*
 * Converts names between the SMB and the file-system form and works out joined and renamed paths,
 * by string work alone.
 */
#include "native-smb/smb/SmbPath.h"

#include <algorithm>

#include "platform/CleanPath.h"

namespace smb {

std::optional<std::string> SmbPath::toFilesystem(std::string_view name) {
  std::string slashed(name);
  std::replace(slashed.begin(), slashed.end(), '\\', '/');
  if (slashed.find(':') != std::string::npos) return std::nullopt;
  return kessa::cleanPath(slashed);
}

std::string SmbPath::toSmb(std::string_view path) {
  std::string name(path);
  std::replace(name.begin(), name.end(), '/', '\\');
  if (!name.empty() && name.front() == '\\') name.erase(0, 1);
  return name;
}

std::string SmbPath::join(std::string_view folder, std::string_view element) {
  std::string joined(folder);
  // The root already ends in a slash: "/" and "a" give "/a", not "//a".
  if (joined.empty() || joined.back() != '/') joined += '/';
  joined += element;
  return joined;
}

std::optional<std::string> SmbPath::renamed(std::string_view path, std::string_view from,
                                            std::string_view to) {
  if (!path.starts_with(from)) return std::nullopt;
  const std::string_view rest = path.substr(from.size());
  // A common prefix is not enough: with `from` "/a", the path "/ab" leaves "b" and is refused,
  // while "/a/x" leaves "/x" and moves along.
  if (!rest.empty() && rest.front() != '/' && rest.front() != ':') return std::nullopt;
  return std::string(to) + std::string(rest);
}

}  // namespace smb
