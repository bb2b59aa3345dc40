/*
 * Folds the service's answer to one queued change into the tree. Both entry points go through
 * linked(), which pairs the change with its node and refuses a mismatch. commit() then saves that
 * node, after a rename also the nodes that depended on it, and removes the link.
 */
#include "KessaCore/namespace/NamespaceReceipts.h"

#include <map>

#include "platform/UnicodeText.h"

namespace kessa {
namespace {

using C = JournalCommand;

// The path at which the command leaves its file.
const std::string& targetPath(const JournalCommand& command) {
  if (const auto* rename = command.as<C::Rename>()) return rename->destination;
  return command.path();
}

// The added slash limits this to descendants: for folder /a, /a/x is below it, while /a itself and
// /ab are not.
bool below(const std::string& path, const std::string& folder) {
  return UnicodeText::canonicallyStartsWith(path, folder + "/");
}

}  // namespace

std::pair<NamespaceLink, NamespaceNode> NamespaceReceipts::linked(const Uuid& id) {
  NamespaceLink link = store_.linkOf(id);
  auto node = store_.byInode(link.inode);
  if (!node) throw NamespaceStore::integrityFailure();
  if (!(journal_.command(id) == link.command)) throw NamespaceStore::integrityFailure();
  return {std::move(link), std::move(*node)};
}

FileEntry NamespaceReceipts::activityEntry(const Uuid& id) { return linked(id).second.entry; }

void NamespaceReceipts::commit(const Uuid& id, ByteView response) {
  auto [link, node] = linked(id);
  const JournalCommand& command = link.command;
  if (!command.as<C::Delete>()) {
    FileEntry receipt = FileEntry::fromJson(json::parse(response));
    // A node without a base, such as the copy a restore makes, has no remote inode to compare yet,
    // so only the path is checked.
    if (!UnicodeText::canonicallyEqual(receipt.path, targetPath(command)) ||
        (node.base && receipt.inode != node.base->inode)) {
      throw KessaFailure(KessaFailure::kInvalidData, kOtherFile);
    }
    // The tree keeps one spelling of each path, the command's own.
    receipt.path = targetPath(command);
    node.base = receipt;
    node.copySource.reset();
    // With a newer change pending, only the base moves and the visible entry stays. Otherwise the
    // receipt becomes the visible entry, except for the node's own path and inode, which may
    // differ from the remote ones.
    if (node.last == id) {
      node.last.reset();
      const std::string path = node.entry.path;
      const std::string inode = node.entry.inode;
      node.entry = receipt;
      node.entry.path = path;
      node.entry.inode = inode;
    }
  } else if (node.last == id) {
    node.last.reset();
  }
  const double now = clock_.wallSeconds();
  node.observedAt = now;
  store_.save(node);

  if (const auto* rename = command.as<C::Rename>()) {
    const std::string& from = rename->path;
    const std::string& to = rename->destination;
    std::map<std::string, NamespaceNode> followers;
    for (NamespaceNode& moved : store_.descendants(from, NamespaceStore::PathColumn::basePath)) {
      followers.emplace(moved.entry.inode, std::move(moved));
    }
    // The map is keyed by inode, so a node that is both under the old path and barred is saved
    // once.
    for (NamespaceNode& barred : store_.barredBy(id)) {
      followers.emplace(barred.entry.inode, std::move(barred));
    }
    followers.erase(node.entry.inode);
    for (auto& [inode, follower] : followers) {
      if (follower.base && below(follower.base->path, from)) {
        // With from /a and to /b, a base path /a/x becomes /b/x.
        follower.base->path = to + follower.base->path.substr(from.size());
      }
      if (follower.barrier == id) follower.barrier.reset();
      follower.observedAt = now;
      store_.save(follower);
    }
  }
  store_.deleteLink(id);
  store_.raiseGeneration();
}

}  // namespace kessa
