// The verified pending links of the files read lately, kept while the journal's content stays
// as it was: sequential reads of a file with many saved changes would otherwise decode and
// verify every link of the file again for every read. A list is handed out again only when the
// database's content mark (JournalDatabase::contentMark) equals the one taken when it was read,
// so it is exactly what reading and verifying the rows again would give; any write, here or by
// another connection, drops every list.
//
// Thread-safety: one operation at a time; the journal's serialization covers every call.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "KessaCore/journal/JournalDatabase.h"
#include "KessaCore/namespace/NamespaceLink.h"
#include "KessaCore/namespace/NamespaceNode.h"
#include "KessaCore/namespace/NamespaceStore.h"

namespace kessa {

class NamespaceLinkMemo {
 public:
  // The most links kept over all files; a file with more is read afresh every time.
  static constexpr std::size_t kMaximumLinks = 65'536;

  // store.pendingLinks(node), from the memo when the content is unchanged since that list was
  // read (the check of the newest link against node.last runs on every call). Throws as
  // pendingLinks and contentMark. The reference is valid until the next call. REQUIRES: inside
  // a read transaction of `database` that has read it, with no uncommitted change of this
  // connection; `store` works on `database`.
  const std::vector<NamespaceLink>& pendingLinks(JournalDatabase& database, NamespaceStore& store,
                                                 const NamespaceNode& node);

 private:
  std::optional<JournalDatabase::ContentMark> mark_;         // the content the lists were read in
  std::map<std::string, std::vector<NamespaceLink>> links_;  // by inode
  std::size_t count_ = 0;                                    // links held in links_
  std::vector<NamespaceLink> uncached_;                      // the last list too long to keep
};

}  // namespace kessa
