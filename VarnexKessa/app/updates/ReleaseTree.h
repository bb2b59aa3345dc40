// What a release archive has unpacked so far, by names relative to the release's folder: the
// folders (named, or made for the entries beneath them), the files and the symbolic links with
// their targets. It tells where a link leads through the links unpacked before it, as the kernel
// will, so that no combination of links (`s -> .` then `t -> s/..`) reaches outside the release.
// Nothing unpacked is ever replaced and nothing is unpacked beneath a link, so what it tells of
// an entry holds for the rest of the archive. One thread at a time.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnex {

class ReleaseTree {
 public:
  using Path = std::vector<std::string>;  // components, none of them "", "." or ".."
  enum class Kind { folder, file, link };

  // Why an entry cannot be added.
  enum class Refusal { beneathFileOrLink, alreadyThere };

  // Adds `name` (not empty) as `kind` (with its `target` for a link), and the folders above it
  // that are not there yet; a folder may be named again. Nothing changes when it is refused.
  std::optional<Refusal> add(const Path& name, Kind kind, std::string_view target = {});

  // Where the link target `target`, read in the folder `from`, leads, every link on the way
  // followed: a path inside the release, with no link in it but perhaps names not unpacked yet.
  // None when it leaves the release, is absolute or empty, passes through a file, takes more
  // than 40 links, or climbs ".." out of a name not unpacked yet (which a later link could
  // make lead anywhere).
  std::optional<Path> resolve(const Path& from, std::string_view target) const;

  // The entry that `name` names after following the links above it (not itself), when it is
  // unpacked and the way to it stays inside the release; for hard links.
  std::optional<std::pair<Path, Kind>> entry(const Path& name) const;

 private:
  struct Node {
    Kind kind;
    std::string target;  // a link's
  };

  std::optional<Path> walk(Path at, std::vector<std::string> pending, bool followLast) const;
  const Node* find(const Path& path) const;

  std::map<Path, Node> nodes_;
};

}  // namespace varnex
