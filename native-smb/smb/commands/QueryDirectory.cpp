/*
 * Serves a folder listing from a list of names and stats frozen on the handle, so paging stays
 * consistent while the folder changes between requests. A query first makes sure the handle has
 * such a list, then encodes entries from its cursor until the buffer is full. The cursor moves
 * only past entries placed in the batch, so the next query goes on with the first one left out.
 */
#include "native-smb/smb/commands/QueryDirectory.h"

#include <algorithm>
#include <string>
#include <system_error>
#include <utility>

#include "native-smb/interface/ServableName.h"
#include "native-smb/interface/ServedFileSystem.h"
#include "native-smb/interface/StatLister.h"
#include "native-smb/smb/Connection.h"
#include "native-smb/smb/SmbPath.h"
#include "native-smb/smb/commands/DirectoryClasses.h"
#include "native-smb/smb/commands/StatusFor.h"
#include "native-smb/smb/commands/Wildcard.h"
#include "native-smb/smb/wire/LittleEndian.h"
#include "native-smb/smb/wire/Response.h"
#include "native-smb/smb/wire/Utf16.h"
#include "native-smb/smb/wire/WireReader.h"
#include "platform/UnicodeText.h"

namespace smb {
namespace {

// Flags of the request.
constexpr std::uint8_t kRestartScans = 0x01;
constexpr std::uint8_t kReturnSingleEntry = 0x02;
constexpr std::uint8_t kReopen = 0x10;

// No batch grows beyond 1 MiB, whatever buffer the client offers.
constexpr std::uint32_t kMaxOutput = 0x100000;
// The entries follow the header and the 8-byte fixed part of the body.
constexpr std::uint16_t kOutputOffset = kHeaderLength + 8;

// The path must contain a slash and not end in one. "/a/b" gives "/a"; "/a" has its only slash at
// index 0 and gives "/" rather than an empty string.
std::string parentOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool matchesAll(const std::string& pattern) { return pattern.empty() || pattern == "*"; }

// The snapshot of the folder at `path` for `pattern`, or the status that refuses it.
std::pair<DirectorySearch, NtStatus> snapshot(served::ServedFileSystem& filesystem,
                                              const std::string& path, const std::string& pattern) {
  DirectorySearch search;
  try {
    const served::Stat own = filesystem.stat(path);
    // Also the final value for the root, whose ".." describes the root itself.
    served::Stat parent = own;
    if (path != "/") {
      try {
        parent = filesystem.stat(parentOf(path));
      } catch (const std::system_error&) {
        // A parent that cannot be seen is reported as the folder itself.
      }
    }
    const bool all = matchesAll(pattern);
    if (all || Wildcard::matches(pattern, ".")) search.entries.push_back({".", own});
    if (all || Wildcard::matches(pattern, "..")) search.entries.push_back({"..", parent});
    const std::size_t firstChild = search.entries.size();

    // Each child carries its upper-cased name beside the entry, so the key is computed once per
    // child and not at every comparison of the sort.
    std::vector<std::pair<std::string, DirectorySearch::Entry>> children;
    // "." and ".." were added above; the rest are names no client could address.
    const auto wanted = [&](const std::string& name) {
      return served::ServableName::is(name) && (all || Wildcard::matches(pattern, name));
    };
    const auto add = [&](const std::string& name, served::Stat stat) {
      children.push_back({kessa::UnicodeText::simpleUpperCased(name), {name, std::move(stat)}});
    };
    if (auto* lister = dynamic_cast<served::StatLister*>(&filesystem)) {
      // One call for the folder, whatever it holds.
      for (auto& [child, stat] : lister->listDirWithStats(path)) {
        if (wanted(child.name)) add(child.name, std::move(stat));
      }
    } else {
      // Each child is matched before it is looked up, so a narrow pattern over a large folder
      // costs one stat per match, not one per child.
      for (const served::DirEntry& child : filesystem.listDir(path)) {
        if (!wanted(child.name)) continue;
        try {
          add(child.name, filesystem.stat(SmbPath::join(path, child.name)));
        } catch (const std::system_error&) {
          // Gone, or unreadable, since the listing: left out.
        }
      }
    }
    // Stable, so names that differ only in case, such as "a.txt" and "A.TXT", keep the order in
    // which the file system listed them.
    std::stable_sort(children.begin(), children.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    search.entries.reserve(firstChild + children.size());
    for (auto& [key, entry] : children) search.entries.push_back(std::move(entry));
  } catch (const std::system_error& failure) {
    return {{}, statusFor(failure.code(), NtStatus::kObjectNameNotFound)};
  }
  return {std::move(search), NtStatus::kSuccess};
}

}  // namespace

Reply queryDirectory(Connection& connection, const Request& request) {
  const WireReader body(request.body);
  const std::uint8_t infoClass = body.u8(2);
  const std::uint8_t flags = body.u8(3);
  const std::uint16_t nameOffset = body.u16(24);
  const std::uint16_t nameLength = body.u16(26);
  const std::uint32_t outputLength = body.u32(28);
  OpenFile* handle = connection.file(fileIdAt(body, 8), request.header);
  if (handle == nullptr) return errorResponse(request.header, NtStatus::kFileClosed);
  if (!handle->directory) return errorResponse(request.header, NtStatus::kNotADirectory);

  kessa::ReaderLock reading(handle->share->mu);
  const WireReader message(request.message);
  // The name offset counts from the start of the whole message, header included, so it is checked
  // against the message and not the body. A missing name, or one reaching past the end, lists
  // everything.
  const std::string pattern = nameLength == 0 || !message.holds(nameOffset, nameLength)
                                  ? std::string("*")
                                  : fromUtf16le(message.slice(nameOffset, nameLength));
  if (!handle->search || (flags & (kRestartScans | kReopen)) != 0) {
    // The handle's search is replaced only after the new snapshot succeeded, so a failing restart
    // leaves the previous list and its cursor in place.
    auto [search, status] = snapshot(*handle->share->fsys, handle->path, pattern);
    if (status != NtStatus::kSuccess) return errorResponse(request.header, status);
    handle->search = std::move(search);
  }
  DirectorySearch& search = *handle->search;
  // A finished search stays on the handle, so later queries get this status again until one
  // restarts the scan. A pattern that matches nothing ends here on its first query.
  if (search.next >= search.entries.size()) {
    return errorResponse(request.header, NtStatus::kNoMoreFiles);
  }

  const std::size_t limit = std::min(outputLength, kMaxOutput);
  kessa::Bytes out;
  out.reserve(4096);
  std::size_t lastEntry = 0;
  while (search.next < search.entries.size()) {
    const DirectorySearch::Entry& entry = search.entries[search.next];
    const std::optional<kessa::Bytes> encoded =
        DirectoryClasses::encode(infoClass, entry.name, entry.stat, handle->readOnly);
    if (!encoded) return errorResponse(request.header, NtStatus::kInvalidInfoClass);
    // The cursor has not moved yet, so the entry that does not fit opens the next batch. With a
    // limit of 300 and entries of 120 bytes, two go out (240) and the third, which would reach
    // 360, waits.
    if (out.size() + encoded->size() > limit) break;
    lastEntry = out.size();
    appendBytes(out, *encoded);
    ++search.next;
    if ((flags & kReturnSingleEntry) != 0) break;
  }
  // The loop ran at least once, so an empty batch means that its first entry alone was over the
  // limit.
  if (out.empty()) return errorResponse(request.header, NtStatus::kInvalidParameter);
  // Each entry starts with the offset to the next one, and zero ends the chain. Which entry is
  // last is known only after the loop, so its offset is cleared here; for two entries of 120
  // bytes, lastEntry is 120.
  storeLittle<std::uint32_t>(out, lastEntry, 0);

  kessa::Bytes reply = responseTo(request.header, NtStatus::kSuccess);
  appendLittle<std::uint16_t>(reply, 9);
  appendLittle(reply, kOutputOffset);
  appendLittle(reply, static_cast<std::uint32_t>(out.size()));
  appendBytes(reply, out);
  return reply;
}

}  // namespace smb
