/*
 * Turns a parsed mount table row into the MountInfo the controller compares. infoOf first copies
 * the row with its listed type as both kind and systemType, then overrides the kind for the types
 * it knows. Only a kernel SMB row also gets a new source, put together by kernelSmbSource from
 * values that option picks out of the mount options.
 */
#include "VarnexKessa/mount/MountKinds.h"

#include <optional>
#include <string>

#include "platform/UrlParts.h"

namespace varnex {
namespace {

// The item must be the whole name followed by "=": in "rw,username=ab,port=4450", "port" gives
// "4450" and "user" gives nothing. An empty value comes back as an empty view, not as none. The
// result points into `options`.
std::optional<std::string_view> option(std::string_view options, std::string_view name) {
  while (!options.empty()) {
    const std::size_t cut = options.find(',');
    const std::string_view item = options.substr(0, cut);
    if (item.size() > name.size() && item.starts_with(name) && item[name.size()] == '=') {
      return item.substr(name.size() + 1);
    }
    // Without a further comma the rest is dropped whole, which ends the loop.
    options.remove_prefix(cut == std::string_view::npos ? options.size() : cut + 1);
  }
  return std::nullopt;
}

// //<host>/<share> with username= and port= gives //<user>@<host>:<port>/<share, encoded>; any
// other source stays as listed.
std::string kernelSmbSource(const kessa::MountTable::Entry& entry) {
  const std::string_view source = entry.source;
  const std::optional<std::string_view> user = option(entry.options, "username");
  const std::optional<std::string_view> port = option(entry.options, "port");
  if (!source.starts_with("//") || !user || !port) return entry.source;
  const std::size_t slash = source.find('/', 2);
  if (slash == std::string_view::npos) return entry.source;
  const std::string_view host = source.substr(2, slash - 2);
  return "//" + std::string(*user) + "@" + std::string(host) + ":" + std::string(*port) + "/" +
         kessa::percentEncoded(source.substr(slash + 1));
}

}  // namespace

MountInfo MountKinds::infoOf(const kessa::MountTable::Entry& entry) {
  MountInfo info{
      entry.mountPoint.string(), entry.type, entry.source, entry.type, entry.major, entry.minor};
  if (entry.type == "cifs" || entry.type == "smb3") {
    info.kind = kHelper;
    info.source = kernelSmbSource(entry);
  } else if (entry.type == kHelperFuseType) {
    info.kind = kHelper;
  } else if (entry.type == kExtensionFuseType) {
    info.kind = kExtension;
  }
  return info;
}

bool MountKinds::isExtension(std::string_view kind) {
  // Equal lengths keep the index below inside kExtension; only ASCII letters are folded.
  if (kind.size() != std::string_view(kExtension).size()) return false;
  for (std::size_t index = 0; index < kind.size(); ++index) {
    char c = kind[index];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kExtension[index]) return false;
  }
  return true;
}

}  // namespace varnex
