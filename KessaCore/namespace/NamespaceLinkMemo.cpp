/*
 * Answers repeated reads of a node's pending links from lists kept by inode, all of which are
 * emptied once the journal's content mark differs from the one they were read under.
 */
#include "KessaCore/namespace/NamespaceLinkMemo.h"

namespace kessa {

const std::vector<NamespaceLink>& NamespaceLinkMemo::pendingLinks(JournalDatabase& database,
                                                                  NamespaceStore& store,
                                                                  const NamespaceNode& node) {
  const JournalDatabase::ContentMark mark = database.contentMark();
  if (mark_ != mark) {
    links_.clear();
    count_ = 0;
    mark_ = mark;
  }
  const std::string& inode = node.entry.inode;
  if (const auto found = links_.find(inode); found != links_.end()) {
    // An empty list fits only a node without last; otherwise its final link must be node.last.
    const std::optional<Uuid> newest =
        found->second.empty() ? std::nullopt : std::optional<Uuid>(found->second.back().id);
    if (newest != node.last) throw NamespaceStore::integrityFailure();
    return found->second;
  }
  std::vector<NamespaceLink> links = store.pendingLinks(node);
  if (links.size() > kMaximumLinks) {
    uncached_ = std::move(links);
    return uncached_;
  }
  // With 65,000 links held, a list of 600 would pass 65,536, so the held lists go first.
  if (count_ + links.size() > kMaximumLinks) {
    links_.clear();
    count_ = 0;
  }
  count_ += links.size();
  return links_.emplace(inode, std::move(links)).first->second;
}

}  // namespace kessa
