/*
 * Walks the source with an explicit stack instead of recursion. Each item taken off the stack is
 * checked through the access, recorded as a node and, if it is a folder, has its entries sorted
 * and pushed. Any exception leaves scan() without a result, so callers get the complete list or
 * nothing.
 */
#include "KessaCore/transfers/import/ImportScan.h"

#include <algorithm>
#include <limits>
#include <string>
#include <utility>

#include "KessaCore/records/KessaFailure.h"
#include "KessaCore/transfers/import/ImportSourceMetadata.h"
#include "platform/FolderListing.h"
#include "platform/UnicodeText.h"

namespace kessa {

std::vector<ImportNode> ImportScan::scan(const std::filesystem::path& source,
                                         ImportSourceAccess& access, ImportSourceSystem& system,
                                         std::int64_t maximumNodes) {
  std::vector<ImportNode> nodes;
  std::int64_t total = 0;
  // Last in, first out: entries are pushed in reverse so they are taken in ascending order.
  std::vector<std::pair<std::filesystem::path, std::string>> work{{source, std::string()}};
  while (!work.empty()) {
    auto [item, relative] = std::move(work.back());
    work.pop_back();
    access.check();
    // Tested before the item is recorded: with a limit of 2, a folder holding two files fails when
    // its second file is taken.
    if (static_cast<std::int64_t>(nodes.size()) >= maximumNodes) {
      throw KessaFailure(KessaFailure::kTooLarge,
                         "Import up to 100,000 files and folders at a time.");
    }
    const ImportFingerprint listed = ImportFingerprint::of(item, system);
    auto [path, fingerprint] =
        access.read(item, listed.directory, [&](const std::filesystem::path& path) {
          // Taken again inside the read, and this second fingerprint is the one recorded; `listed`
          // only tells the access whether the item is a folder.
          const ImportFingerprint taken = ImportFingerprint::of(path, system);
          // The result is dropped: the call is made for its exceptions, so attributes that cannot
          // be imported stop the scan before any upload.
          ImportSourceMetadata::read(path, taken, system);
          return std::pair(path, taken);
        });
    nodes.push_back(ImportNode{.source = path,
                               .relative = relative,
                               .fingerprint = fingerprint,
                               .entry = std::nullopt,
                               .offset = 0});
    if (fingerprint.directory) {
      // NFC forms computed once: their byte order is the canonical order of the names.
      std::vector<std::pair<std::string, std::filesystem::path>> entries;
      for (std::filesystem::path& entry : FolderListing::entries(path)) {
        entries.emplace_back(UnicodeText::nfc(entry.filename().string()), std::move(entry));
      }
      std::stable_sort(entries.begin(), entries.end(),
                       [](const auto& a, const auto& b) { return a.first < b.first; });
      for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
        // Pushed above the folder's later siblings, so a whole subtree comes before the next
        // sibling. Relative paths grow from the root's empty one: "/a", then "/a/b", with names as
        // listed, not in NFC.
        work.emplace_back(entry->second, relative + "/" + entry->second.filename().string());
      }
    } else {
      // Subtracting from the maximum keeps the test itself from overflowing, which adding first
      // would not.
      if (fingerprint.size < 0 ||
          fingerprint.size > std::numeric_limits<std::int64_t>::max() - total) {
        throw KessaFailure(KessaFailure::kTooLarge, "The import is too large.");
      }
      total += fingerprint.size;
    }
  }
  return nodes;
}

}  // namespace kessa
