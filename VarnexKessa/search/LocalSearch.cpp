/*
 * Turns index answers into launcher rows: search() refreshes the index, asks it, then normalises
 * each path and drops those below the app's mount root or at or below its own mount points. Paths
 * are compared as text, and a failing index becomes a notice instead of an exception.
 * isApplication() uses the same folder test to set a row's kind.
 */
#include "VarnexKessa/search/LocalSearch.h"

#include "VarnexKessa/app/LinuxTexts.h"

namespace varnex {

namespace {

bool inside(const std::string& path, const std::string& folder) {
  if (folder.empty()) return false;
  if (path == folder) return true;
  // The added slash keeps the match to whole components: with folder "/home/a", "/home/a/x" is
  // inside but "/home/ab" is not.
  const std::string prefix = folder.ends_with('/') ? folder : folder + "/";
  return path.starts_with(prefix);
}

}  // namespace

bool LocalSearch::isApplication(const std::filesystem::path& path,
                                const std::vector<std::filesystem::path>& applicationFolders) {
  if (!path.is_absolute() || path.extension() != ".desktop") return false;
  // Normalising first keeps "/apps/../tmp/x.desktop" from counting as inside "/apps".
  const std::string normal = path.lexically_normal().string();
  for (const auto& folder : applicationFolders) {
    const std::string root = folder.lexically_normal().string();
    if (normal != root && inside(normal, root)) return true;
  }
  return false;
}

LocalSearch::Answer LocalSearch::search(std::string_view query, const Exclusions& exclusions) {
  Answer answer;
  // Taken before the query, so that an answer with only the notice carries the descriptor too.
  answer.changeDescriptor = index_.changeDescriptor();
  std::vector<IndexedFile> found;
  try {
    index_.refresh();
    found = index_.find(query, kMaximumRows);
  } catch (const std::exception&) {
    answer.notice = std::string(LinuxTexts::kLocalSearchUnavailable.onLinux);
    return answer;
  }
  const std::string mountRoot = exclusions.mountRoot.lexically_normal().string();
  for (const IndexedFile& file : found) {
    const std::filesystem::path path = std::filesystem::path(file.path).lexically_normal();
    const std::string text = path.string();
    if (!path.is_absolute() || (inside(text, mountRoot) && text != mountRoot)) continue;
    bool own = false;
    for (const std::string& point : exclusions.ownMountPoints) own = own || inside(text, point);
    if (own) continue;
    answer.rows.push_back({"local:" + text, path.filename().string(), path.parent_path().string(),
                           isApplication(path, applicationFolders_)
                               ? std::string(kApplication)
                               : std::string(LinuxTexts::kLocalKind.onLinux),
                           path});
  }
  return answer;
}

}  // namespace varnex
