/*
 * Keeps one drive's nodes and links as rows that pair an encoded record with its digest and with
 * columns copied out of it for SQL to search. Lookups select rows and pass them through node() or
 * link(), which compare digest, record and columns before a caller gets a result. A node is
 * written by save(), which charges its row against a quota and calls makeRoom() to drop clean rows
 * when the quota would be passed. Both share pinned_, kept_, unlisted_ and total_, which belong to
 * one operation, so beginOperation() has to come before an operation's first save. Links carry a
 * running byte count per inode beside them.
 */
#include "KessaCore/namespace/NamespaceStore.h"

#include <algorithm>

#include "platform/Sha256.h"

namespace kessa {
namespace {

using Value = JournalValue;

// The namespace's schema, in this order. SQLite stores the text in every journal: never change.
constexpr JournalSql kCreateTables[] = {
    "CREATE TABLE fs_nodes(inode TEXT PRIMARY KEY,path TEXT NOT NULL,parent TEXT NOT NULL,"
    "remote_inode TEXT UNIQUE,base_path TEXT,deleted INTEGER NOT NULL,dirty INTEGER NOT NULL,"
    "barrier TEXT,cost INTEGER NOT NULL,record BLOB NOT NULL,digest TEXT NOT NULL)",
    "CREATE UNIQUE INDEX fs_live_path ON fs_nodes(path) WHERE deleted=0",
    "CREATE INDEX fs_children ON fs_nodes(parent) WHERE deleted=0",
    "CREATE INDEX fs_paths ON fs_nodes(path)",
    "CREATE INDEX fs_remote_paths ON fs_nodes(base_path)",
    "CREATE INDEX fs_dirty_paths ON fs_nodes(path) WHERE dirty=1",
    "CREATE INDEX fs_barriers ON fs_nodes(barrier) WHERE barrier IS NOT NULL",
    "CREATE TABLE fs_links(id TEXT PRIMARY KEY,inode TEXT NOT NULL,record BLOB NOT NULL,"
    "digest TEXT NOT NULL)",
    "CREATE INDEX fs_link_inode ON fs_links(inode)",
    "CREATE TABLE fs_state(generation INTEGER NOT NULL,metadata_bytes INTEGER NOT NULL)",
    "INSERT INTO fs_state VALUES(0,0)",
    "UPDATE journal_identity SET value='2' WHERE key='schema'",
};

// The bytes each file's saved changes carry, kept with every link written or deleted so that the
// upload activity reads one row instead of a file's every link. Stored in every journal: never
// change.
constexpr JournalSql kCreateLinkBytes =
    "CREATE TABLE IF NOT EXISTS fs_link_bytes(inode TEXT PRIMARY KEY,bytes INTEGER NOT NULL)";

// Subtree selections, one per PathColumn in its order.
constexpr JournalSql kDescendants[] = {
    "SELECT * FROM fs_nodes WHERE path>=? AND path<? AND path!=?",
    "SELECT * FROM fs_nodes WHERE base_path>=? AND base_path<? AND base_path!=?",
};

// The conflict clause covers inode alone, so saving a node again updates its row in place and
// keeps the rowid that makeRoom() walks by. A clash on remote_inode or on the fs_live_path index
// is not caught by it and fails the statement.
constexpr JournalSql kSaveNode =
    "INSERT INTO fs_nodes VALUES(?,?,?,?,?,?,?,?,?,?,?) ON CONFLICT(inode) DO UPDATE SET "
    "path=excluded.path,parent=excluded.parent,remote_inode=excluded.remote_inode,"
    "base_path=excluded.base_path,deleted=excluded.deleted,dirty=excluded.dirty,"
    "barrier=excluded.barrier,cost=excluded.cost,record=excluded.record,digest=excluded.digest";

// Room made beyond the bytes one save needs, so that a full namespace drops rows in batches.
constexpr std::int64_t kHeadroomDivisor = 16;
// Rows fetched per query in makeRoom(), which limits how many records are in memory at once.
constexpr std::int64_t kCandidateBatch = 64;

// The half-open range of texts that begin with `path` followed by "/" ("0" follows "/").
std::pair<std::string, std::string> below(const std::string& path) {
  // Appending "/" to the root would give "//", which no child begins with. The range from "/" to
  // "0" takes in every absolute path, the root itself among them, so a caller that wants strict
  // descendants has to exclude the root.
  if (path == "/") return {"/", "0"};
  // For "/a" the range runs from "/a/" up to "/a0": "/a/b" falls inside, while "/a" sorts before
  // it and "/ab" after it.
  return {path + "/", path + "0"};
}

// An absent text has to become NULL and not "": the UNIQUE column remote_inode accepts many NULLs,
// so nodes without a base can stand side by side.
Value optionalText(const std::optional<std::string>& text) {
  return text ? Value::text(*text) : Value::null();
}

// The pointer leads into the row, so it must not be used after the row is gone.
const Value* cell(const JournalRow& row, const char* column) {
  const auto found = row.find(column);
  return found == row.end() ? nullptr : &found->second;
}

// A text cell equal to `expected`; a missing or non-text cell counts as absent.
bool textMatches(const JournalRow& row, const char* column,
                 const std::optional<std::string>& expected) {
  const Value* value = cell(row, column);
  const std::string* text = value ? value->ifText() : nullptr;
  // With either side absent, the two agree only when both are: a NULL base_path fits a node
  // without a base, but not one whose base path is "/a".
  if (!text || !expected) return !text && !expected;
  return *text == *expected;
}

bool integerIs(const JournalRow& row, const char* column, std::int64_t expected) {
  const Value* value = cell(row, column);
  return value && value->ifInteger() && *value->ifInteger() == expected;
}

// The record bytes of a row whose digest cell is text, not yet checked against the digest.
const Bytes& unverifiedRecord(const JournalRow& row) {
  // decoded() and verifiedRecord() dereference the digest text without a test of their own; they
  // rely on this function having thrown when the cell is missing or not text.
  const Value* record = cell(row, "record");
  const Value* digest = cell(row, "digest");
  if (!record || !record->ifBlob() || !digest || !digest->ifText()) {
    throw NamespaceStore::integrityFailure();
  }
  return *record->ifBlob();
}

// The verified record bytes of a row: a blob whose digest cell names it exactly.
const Bytes& verifiedRecord(const JournalRow& row) {
  const Bytes& record = unverifiedRecord(row);
  if (*cell(row, "digest")->ifText() != NamespaceStore::hash(record)) {
    throw NamespaceStore::integrityFailure();
  }
  return record;
}

std::optional<std::string> baseMember(const std::optional<FileEntry>& entry,
                                      std::string FileEntry::*member) {
  if (!entry) return std::nullopt;
  return (*entry).*member;
}

std::optional<std::string> uuidText(const std::optional<Uuid>& id) {
  if (!id) return std::nullopt;
  return id->text();
}

}  // namespace

NamespaceStore::NamespaceStore(JournalDatabase& database, std::string drive, std::int64_t maxBytes,
                               FoldedNames* names, VerifiedNodes* verified)
    : database_(database),
      drive_(std::move(drive)),
      maxBytes_(maxBytes),
      names_(names),
      verified_(verified) {}

void NamespaceStore::createTables(JournalDatabase& database) {
  // The array order matters: an index needs its table, and the INSERT needs fs_state. The closing
  // UPDATE expects journal_identity to exist already.
  for (JournalSql statement : kCreateTables) database.query(statement);
  // This statement stands apart from the array so that keepLinkBytes() can run the same text on a
  // journal that has the other tables but not this one.
  database.query(kCreateLinkBytes);
}

void NamespaceStore::keepLinkBytes() {
  const bool present = !database_
                            .query(
                                "SELECT 1 FROM sqlite_master WHERE type='table' AND "
                                "name='fs_link_bytes'")
                            .empty();
  // Leaving here keeps the counts right. countLinkBytes() adds to what is stored, so a second pass
  // over the links would double them.
  if (present) return;
  database_.query(kCreateLinkBytes);
  // A journal of an earlier build: its links are counted once.
  for (const JournalRow& row : database_.query("SELECT * FROM fs_links")) {
    if (const std::optional<NamespaceLink> found = readableLink(row)) {
      countLinkBytes(found->inode, found->payloadCount);
    }
  }
}

std::optional<NamespaceLink> NamespaceStore::readableLink(const JournalRow& row) const {
  try {
    // link() turns a DecodingError into a KessaFailure, so the one catch below covers a wrong
    // digest, an undecodable record and columns that disagree. Other exceptions pass through to
    // the caller.
    return link(row);
  } catch (const KessaFailure&) {
    // A damaged link's bytes cannot be told: it counts none, and its readers fail as ever.
    return std::nullopt;
  }
}

std::int64_t NamespaceStore::linkBytes(const std::string& inode) {
  const auto rows =
      database_.query("SELECT bytes FROM fs_link_bytes WHERE inode=?", {Value::text(inode)});
  const Value* bytes = rows.empty() ? nullptr : cell(rows.front(), "bytes");
  // No row means 0, because countLinkBytes() stores no zero counts. A negative count is read as 0
  // as well.
  return bytes && bytes->ifInteger() ? std::max<std::int64_t>(*bytes->ifInteger(), 0) : 0;
}

void NamespaceStore::countLinkBytes(const std::string& inode, std::int64_t bytes) {
  // Returning early keeps a link without payload from creating a row that holds 0.
  if (bytes == 0) return;
  // Counts accumulate: 300 and then 200 leave 500, and -500 afterwards leaves 0, which the DELETE
  // below removes.
  database_.query(
      "INSERT INTO fs_link_bytes VALUES(?,?) ON CONFLICT(inode) DO UPDATE SET "
      "bytes=bytes+excluded.bytes",
      {Value::text(inode), Value::integer(bytes)});
  // Taking bytes off an inode that has no row inserts a negative count first; this removes that
  // row too, so it cannot eat into bytes counted later.
  if (bytes < 0) {
    database_.query("DELETE FROM fs_link_bytes WHERE inode=? AND bytes<=0", {Value::text(inode)});
  }
}

std::string NamespaceStore::hash(ByteView bytes) { return Sha256::hex(bytes); }

std::string NamespaceStore::parentPath(const std::string& path) {
  // The empty parent keeps the root out of its own children: a query for parent "/" finds the
  // top-level items and not "/" itself.
  if (path == "/") return "";
  const auto slash = path.rfind('/');
  // For "/a" the last slash is at position 0, and cutting there would give "" instead of "/".
  if (slash == std::string::npos || slash == 0) return "/";
  return path.substr(0, slash);
}

std::int64_t NamespaceStore::metadataBytes() {
  // The cached total spares a query per save. It holds as long as each change of metadata_bytes
  // updates or clears total_, as save() and makeRoom() do.
  if (total_) return *total_;
  const auto rows = database_.query("SELECT metadata_bytes FROM fs_state");
  if (rows.empty()) throw integrityFailure();
  const Value* value = cell(rows.front(), "metadata_bytes");
  if (!value || !value->ifInteger() || *value->ifInteger() < 0) throw integrityFailure();
  total_ = *value->ifInteger();
  return *total_;
}

std::int64_t NamespaceStore::generation() {
  const auto rows = database_.query("SELECT generation FROM fs_state");
  if (rows.empty()) throw integrityFailure();
  const Value* value = cell(rows.front(), "generation");
  if (!value || !value->ifInteger()) throw integrityFailure();
  return *value->ifInteger();
}

void NamespaceStore::raiseGeneration() {
  // RETURNING hands back the raised number from the same statement, so names_ is told the stored
  // value without a second read.
  const auto rows =
      database_.query("UPDATE fs_state SET generation=generation+1 RETURNING generation");
  if (names_ == nullptr) return;
  const Value* value = rows.empty() ? nullptr : cell(rows.front(), "generation");
  if (!value || !value->ifInteger()) throw integrityFailure();
  names_->raised(*value->ifInteger());
}

void NamespaceStore::save(const NamespaceNode& node) {
  const auto [record, fresh] = node.encode();
  const std::int64_t oldCost = storedCost(node.entry.inode);
  // A dirty node stored at 900 whose new record costs 700 stays charged at 900; saved clean, it
  // drops to 700. A larger cost is charged in both cases.
  const std::int64_t charged = node.dirty() && fresh < oldCost ? oldCost : fresh;
  // A lambda because the sum may be needed twice: it asks metadataBytes() anew, and makeRoom() may
  // have lowered that in between.
  const auto totalAfter = [&] {
    std::int64_t total = 0;
    // The old charge is replaced, not added to: with a total of 1000, an old cost of 200 and a new
    // charge of 250, the result is 1050. An overflow or a negative sum means the stored figures
    // cannot be right, so it counts as an integrity failure and not as a full quota.
    if (__builtin_sub_overflow(metadataBytes(), oldCost, &total) ||
        __builtin_add_overflow(total, charged, &total) || total < 0) {
      throw integrityFailure();
    }
    return total;
  };
  std::int64_t total = totalAfter();
  // oldCost stays valid across makeRoom(), because droppable() refuses the row of the node being
  // saved.
  if (total > maxBytes_ && makeRoom(total - maxBytes_, node) > 0) total = totalAfter();
  // By now makeRoom() may have deleted rows and lowered the stored total. This throw does not put
  // them back; that is up to the caller's transaction.
  if (total > maxBytes_) throw KessaFailure(KessaFailure::kNoSpace, kMetadataLimit);
  write(node, record, charged);
  database_.query("UPDATE fs_state SET metadata_bytes=?", {Value::integer(total)});
  // Set after the UPDATE has returned, so that a failing statement does not leave the cache ahead
  // of the table.
  total_ = total;
  // Without this, a later save in the same operation could drop the row just written.
  pinned_.insert(node.entry.inode);
}

std::int64_t NamespaceStore::storedCost(const std::string& inode) {
  const auto rows =
      database_.query("SELECT cost FROM fs_nodes WHERE inode=?", {Value::text(inode)});
  const Value* cost = rows.empty() ? nullptr : cell(rows.front(), "cost");
  // A node without a row costs 0 so far, which makes save() add its whole charge to the total.
  return cost && cost->ifInteger() ? *cost->ifInteger() : 0;
}

void NamespaceStore::write(const NamespaceNode& node, const Bytes& record, std::int64_t cost) {
  // The eleven values must follow the column order of fs_nodes, since the INSERT names no columns.
  // They come from the same node that `record` encodes, which is what node() checks when the row
  // is read back.
  database_.query(kSaveNode, {
                                 Value::text(node.entry.inode),
                                 Value::text(node.entry.path),
                                 Value::text(parentPath(node.entry.path)),
                                 optionalText(baseMember(node.base, &FileEntry::inode)),
                                 optionalText(baseMember(node.base, &FileEntry::path)),
                                 Value::integer(node.deleted ? 1 : 0),
                                 Value::integer(node.dirty() ? 1 : 0),
                                 optionalText(uuidText(node.barrier)),
                                 Value::integer(cost),
                                 Value::blob(record),
                                 Value::text(hash(record)),
                             });
  // Only live nodes are reported; one written as deleted tells names_ nothing. The root is left
  // out because it is no name inside a folder.
  if (names_ != nullptr && !node.deleted && node.entry.path != "/") {
    names_->add(parentPath(node.entry.path), node.entry.name());
  }
}

std::int64_t NamespaceStore::makeRoom(std::int64_t needed, const NamespaceNode& saving) {
  // With a quota of 1,600,000 and 1,000 bytes needed, the goal is 101,000. Falling short of it is
  // no error here: save() works out the total again and judges by the quota alone.
  const std::int64_t goal = needed + maxBytes_ / kHeadroomDivisor;
  std::int64_t freed = 0;
  // Deleted rows go first: dropping them changes nothing the user sees. Dropping a live file
  // unlists its folder, so live files are never taken from the folder being saved into or
  // listed, nor from any folder above it: a lookup there passes through each of them (the root
  // too), and one left unlisted would refuse every later name below it until listed again, while
  // listing it again would make room from the folder being filled. Those rows are passed over
  // in the query, so that a folder far larger than the rest of the tree costs no reading of its
  // own rows at every save.
  constexpr JournalSql kCandidates[] = {
      "SELECT rowid AS position,* FROM fs_nodes WHERE dirty=0 AND deleted=1 AND rowid>? "
      "ORDER BY rowid LIMIT ?",
      "SELECT rowid AS position,* FROM fs_nodes WHERE dirty=0 AND deleted=0 AND rowid>?1 "
      "AND parent!='/' AND parent!=?3 AND substr(?3,1,length(parent)+1)!=parent||'/' "
      "ORDER BY rowid LIMIT ?2",
  };
  // The cursor starts over for the second pass, since the two statements select different rows.
  // When deleted rows alone reach the goal, the live pass runs no query.
  for (const bool live : {false, true}) {
    std::int64_t cursor = 0;
    while (freed < goal) {
      std::vector<Value> values{Value::integer(cursor), Value::integer(kCandidateBatch)};
      // Only the live statement has a ?3. While "/a/b/c" is saved, it passes over rows whose
      // parent is "/a/b/c", "/a/b", "/a" or "/"; rows under "/a/z" or "/x" remain candidates.
      if (live) values.push_back(Value::text(saving.entry.path));
      const auto rows = database_.query(kCandidates[live ? 1 : 0], values);
      if (rows.empty()) break;
      for (const JournalRow& row : rows) {
        // The cursor must move before the skip below. Otherwise a batch made up of skipped rows
        // would be fetched again without end.
        cursor = *row.at("position").ifInteger();
        // Rows this operation saved are skipped before their record is read.
        const std::string* inode = row.at("inode").ifText();
        if (inode && (pinned_.count(*inode) != 0 || kept_.count(*inode) != 0)) continue;
        // A row that does not verify throws here and fails the save, so a damaged row is not
        // dropped to make room.
        const NamespaceNode candidate = node(row);
        if (droppable(candidate, saving)) {
          freed += drop(candidate, row);
        } else {
          // The verdict lasts until beginOperation(), even if a later drop removes the last row
          // below a refused folder. In return, later saves of the operation do not decode and
          // query the same node again.
          kept_.insert(candidate.entry.inode);
        }
        if (freed >= goal) break;
      }
    }
  }
  if (freed > 0) {
    // drop() leaves fs_state alone, so the freed sum is taken off once here. Clearing total_ then
    // makes save() read the lowered figure.
    database_.query("UPDATE fs_state SET metadata_bytes=metadata_bytes-?", {Value::integer(freed)});
    total_.reset();
  }
  return freed;
}

bool NamespaceStore::droppable(const NamespaceNode& candidate, const NamespaceNode& saving) {
  const std::string& path = candidate.entry.path;
  // Live folders stay, so that the folders the user browses stay listed and can take new files.
  if (path == "/" || candidate.dirty() || (!candidate.deleted && candidate.entry.isDirectory()) ||
      candidate.entry.inode == saving.entry.inode || pinned_.count(candidate.entry.inode) != 0) {
    return false;
  }
  // The range serves two tests. Saving "/a/b" keeps a row at "/a", and a deleted folder at "/a"
  // also stays while any row, live or deleted, lies below it.
  const auto [lower, upper] = below(path);
  if (saving.entry.path.compare(0, lower.size(), lower) == 0) return false;  // a folder above it
  // A link finds its node by inode, so dropping a node that still has links would leave them
  // pointing at nothing.
  if (!database_
           .query("SELECT 1 FROM fs_links WHERE inode=? LIMIT 1",
                  {Value::text(candidate.entry.inode)})
           .empty()) {
    return false;
  }
  // Only leaves: a node below keeps its folder, so no row ever loses the folder that holds it.
  return !candidate.entry.isDirectory() ||
         database_
             .query("SELECT 1 FROM fs_nodes WHERE path>=? AND path<? LIMIT 1",
                    {Value::text(lower), Value::text(upper)})
             .empty();
}

std::int64_t NamespaceStore::drop(const NamespaceNode& node, const JournalRow& row) {
  database_.query("DELETE FROM fs_nodes WHERE inode=?", {Value::text(node.entry.inode)});
  // Its folder no longer knows all its children: the next listing of it fills the gap.
  if (const std::string parent = parentPath(node.entry.path);
      !node.deleted && unlisted_.insert(parent).second) {
    // The insert into unlisted_ lets this lookup run once per folder and operation, however many
    // of its files are dropped. A folder already unlisted needs no write.
    if (auto folder = liveAt(parent); folder && folder->listed) {
      folder->listed = false;
      // Uses write() and not save(), which could start makeRoom() again from within itself.
      // Passing the stored cost leaves the folder's charge, and with it the total in fs_state,
      // unchanged.
      write(*folder, folder->record(), storedCost(folder->entry.inode));
    }
  }
  // Returns the stored charge and not the record's own cost, because the charge is what the total
  // contains. node() has already established that this cell is an integer.
  return *row.at("cost").ifInteger();
}

VerifiedNodes::Decoded NamespaceStore::decoded(const JournalRow& row) const {
  const Bytes& record = unverifiedRecord(row);
  const std::string& digest = *cell(row, "digest")->ifText();
  // A record kept with exactly these bytes under this digest was checked when it was kept.
  if (verified_) {
    // A hit skips both the hash and the decoding, but not the column comparison, which node()
    // repeats for each row it reads.
    if (auto found = verified_->find(digest, record)) return std::move(*found);
  }
  if (digest != hash(record)) throw integrityFailure();
  VerifiedNodes::Decoded result;
  try {
    result.node = NamespaceNode::fromRecord(record);
  } catch (const DecodingError&) {
    throw integrityFailure();
  }
  result.cost = result.node.cost();
  // Kept after the digest and the decoding have both passed, since a later hit stands in for both.
  if (verified_) verified_->keep(digest, record, result);
  return result;
}

NamespaceNode NamespaceStore::node(const JournalRow& row) const {
  auto [node, encodedCost] = decoded(row);
  const Value* cost = cell(row, "cost");
  // The digest covers the record alone, so a changed column would go unnoticed without this
  // comparison, and SQL would select by wrong values. The cost may exceed the encoded one, as a
  // dirty node keeps its highest charge: 900 stored for a record costing 700 passes, 600 does not.
  const bool columnsAgree =
      textMatches(row, "inode", node.entry.inode) && textMatches(row, "path", node.entry.path) &&
      textMatches(row, "remote_inode", baseMember(node.base, &FileEntry::inode)) &&
      integerIs(row, "deleted", node.deleted ? 1 : 0) &&
      textMatches(row, "parent", parentPath(node.entry.path)) &&
      textMatches(row, "base_path", baseMember(node.base, &FileEntry::path)) &&
      integerIs(row, "dirty", node.dirty() ? 1 : 0) &&
      textMatches(row, "barrier", uuidText(node.barrier)) && cost && cost->ifInteger() &&
      *cost->ifInteger() >= encodedCost;
  const bool drivesAgree = node.entry.drive == drive_ && (!node.base || node.base->drive == drive_);
  // A copy source is accepted only on a node without a base, and it must be a file of this drive
  // that has a head.
  const bool copyAgrees =
      !node.copySource || (!node.base && node.copySource->drive == drive_ &&
                           !node.copySource->isDirectory() && node.copySource->head.has_value());
  if (!columnsAgree || !drivesAgree || !copyAgrees) throw integrityFailure();
  return node;
}

NamespaceLink NamespaceStore::link(const JournalRow& row) const {
  NamespaceLink link{.id = Uuid(Uuid::Octets{}), .inode = {}, .command = JournalCommand::Create{}};
  try {
    link = NamespaceLink::fromRecord(verifiedRecord(row));
  } catch (const DecodingError&) {
    throw integrityFailure();
  }
  // As with nodes, the digest does not cover these columns, and links are selected and deleted by
  // them.
  if (!textMatches(row, "id", link.id.text()) || !textMatches(row, "inode", link.inode)) {
    throw integrityFailure();
  }
  return link;
}

std::optional<NamespaceNode> NamespaceStore::first(const std::vector<JournalRow>& rows) const {
  if (rows.empty()) return std::nullopt;
  // Only the first row is verified; further rows, such as deleted ones at the same path, are not
  // looked at.
  return node(rows.front());
}

std::vector<NamespaceNode> NamespaceStore::nodes(const std::vector<JournalRow>& rows) const {
  std::vector<NamespaceNode> result;
  result.reserve(rows.size());
  // One row that does not verify fails the whole list, so a caller does not get a partial one.
  for (const JournalRow& row : rows) result.push_back(node(row));
  return result;
}

NamespaceNode NamespaceStore::require(const std::string& inode, bool includingRemoved) {
  const auto found =
      includingRemoved ? byInode(inode)
                       : first(database_.query("SELECT * FROM fs_nodes WHERE inode=? AND deleted=0",
                                               {Value::text(inode)}));
  if (!found) throw KessaFailure(KessaFailure::kNotFound, kNotFound);
  return *found;
}

std::optional<NamespaceNode> NamespaceStore::byInode(const std::string& inode) {
  return first(database_.query("SELECT * FROM fs_nodes WHERE inode=?", {Value::text(inode)}));
}

std::optional<NamespaceNode> NamespaceStore::byRemoteInode(const std::string& inode) {
  return first(
      database_.query("SELECT * FROM fs_nodes WHERE remote_inode=?", {Value::text(inode)}));
}

std::optional<NamespaceNode> NamespaceStore::liveAt(const std::string& path) {
  return first(
      database_.query("SELECT * FROM fs_nodes WHERE path=? AND deleted=0", {Value::text(path)}));
}

std::optional<NamespaceNode> NamespaceStore::anyAt(const std::string& path) {
  // Several deleted rows can share a path with a live one, and without an ORDER BY it is not fixed
  // which comes first. A caller that needs the live node has to use liveAt().
  return first(database_.query("SELECT * FROM fs_nodes WHERE path=?", {Value::text(path)}));
}

std::vector<NamespaceNode> NamespaceStore::children(const std::string& path) {
  return nodes(
      database_.query("SELECT * FROM fs_nodes WHERE parent=? AND deleted=0", {Value::text(path)}));
}

std::vector<NamespaceNode> NamespaceStore::pendingChildren(const std::string& path) {
  std::vector<NamespaceNode> found = nodes(database_.query(
      "SELECT * FROM fs_nodes WHERE parent=? AND deleted=0 AND dirty=1", {Value::text(path)}));
  // Dirty counts a barrier too; only a change of its own alters a node's content.
  std::erase_if(found, [](const NamespaceNode& node) { return !node.last; });
  return found;
}

std::vector<std::string> NamespaceStore::childPaths(const std::string& path) {
  std::vector<std::string> paths;
  for (const JournalRow& row : database_.query(
           "SELECT path FROM fs_nodes WHERE parent=? AND deleted=0", {Value::text(path)})) {
    const Value* column = cell(row, "path");
    if (!column || !column->ifText()) throw integrityFailure();
    paths.push_back(*column->ifText());
  }
  return paths;
}

std::vector<NamespaceNode> NamespaceStore::descendants(const std::string& path, PathColumn column) {
  const auto [lower, upper] = below(path);
  // The enum value is the index into kDescendants, so both must keep the same order. The third
  // parameter matters for "/", whose range begins with the root itself.
  return nodes(database_.query(kDescendants[static_cast<std::size_t>(column)],
                               {Value::text(lower), Value::text(upper), Value::text(path)}));
}

std::vector<NamespaceNode> NamespaceStore::barredBy(const Uuid& id) {
  return nodes(database_.query("SELECT * FROM fs_nodes WHERE barrier=?", {Value::text(id.text())}));
}

bool NamespaceStore::isProtected(const NamespaceNode& node) {
  if (node.dirty()) return true;
  if (!node.entry.isDirectory()) return false;
  const auto [lower, upper] = below(node.entry.path);
  // One dirty row settles the question, so the rows below are neither decoded nor verified here.
  return !database_
              .query("SELECT inode FROM fs_nodes WHERE dirty=1 AND path>=? AND path<? LIMIT 1",
                     {Value::text(lower), Value::text(upper)})
              .empty();
}

NamespaceNode NamespaceStore::parent(const std::string& path) {
  const std::string parentOfPath = parentPath(path);
  // The root has "" as its parent path, so asking for the parent of "/" yields the root itself.
  const auto folder = liveAt(parentOfPath.empty() ? std::string("/") : parentOfPath);
  if (!folder || !folder->entry.isDirectory()) {
    throw KessaFailure(KessaFailure::kNotFound, kParentMissing);
  }
  // An unlisted folder may have children with no row here, so a name that seems free might be
  // taken. drop() brings a folder into this state when it removes one of its live files.
  if (!folder->listed) throw KessaFailure(KessaFailure::kUnavailable, kParentNotLoaded);
  return *folder;
}

std::vector<NamespaceLink> NamespaceStore::links(const std::string& inode) {
  // The LEFT JOIN keeps a link whose mutation is missing, with a NULL state that fails below; an
  // inner join would hide it. The order by seq puts earlier changes into `verified` before the
  // later ones that depend on them.
  const auto rows = database_.query(
      "SELECT f.*,m.state FROM fs_links f LEFT JOIN mutations m ON m.id=f.id WHERE f.inode=? "
      "ORDER BY m.seq",
      {Value::text(inode)});
  std::vector<NamespaceLink> result;
  // Links of this node already verified here: pending or blocked and linked, so a dependency on
  // one of them (a node's change on its own previous one, the common case) needs no query.
  std::set<Uuid> verified;
  for (const JournalRow& row : rows) {
    NamespaceLink found = link(row);
    const Value* state = cell(row, "state");
    const std::string* stateText = state ? state->ifText() : nullptr;
    if (found.inode != inode || !stateText ||
        (*stateText != "pending" && *stateText != "blocked")) {
      throw integrityFailure();
    }
    for (const Uuid& dependency : found.command.dependencies()) {
      if (verified.contains(dependency)) continue;
      // Asks for the state and the link together: a committed dependency passes without a link,
      // one in another state needs its link, and one with no mutation row fails.
      const auto states = database_.query(
          "SELECT state,EXISTS(SELECT 1 FROM fs_links WHERE id=?) linked FROM mutations WHERE id=?",
          {Value::text(dependency.text()), Value::text(dependency.text())});
      if (states.empty()) throw integrityFailure();
      const Value* dependencyState = cell(states.front(), "state");
      if (dependencyState && dependencyState->ifText() && *dependencyState->ifText() == "committed")
        continue;
      if (!integerIs(states.front(), "linked", 1)) throw integrityFailure();
    }
    verified.insert(found.id);
    result.push_back(std::move(found));
  }
  return result;
}

std::vector<NamespaceLink> NamespaceStore::pendingLinks(const NamespaceNode& node) {
  std::vector<NamespaceLink> found = links(node.entry.inode);
  // links() is in queue order, so the last one is the newest. Comparing it with node.last reveals
  // a lost link as well as a node whose `last` is out of date; no links and no `last` agree.
  const std::optional<Uuid> newest =
      found.empty() ? std::nullopt : std::optional<Uuid>(found.back().id);
  if (newest != node.last) throw integrityFailure();
  return found;
}

NamespaceLink NamespaceStore::linkOf(const Uuid& id) {
  const auto rows = database_.query("SELECT * FROM fs_links WHERE id=?", {Value::text(id.text())});
  if (rows.empty()) throw integrityFailure();
  NamespaceLink found = link(rows.front());
  if (found.id != id) throw integrityFailure();
  return found;
}

void NamespaceStore::insertLink(const NamespaceLink& link) {
  const Bytes record = link.record();
  // A plain INSERT, so a second link with the same id fails here, before its payload could be
  // counted twice.
  database_.query("INSERT INTO fs_links VALUES(?,?,?,?)",
                  {Value::text(link.id.text()), Value::text(link.inode), Value::blob(record),
                   Value::text(hash(record))});
  countLinkBytes(link.inode, link.payloadCount);
}

void NamespaceStore::deleteLink(const Uuid& id) {
  const auto rows = database_.query("SELECT * FROM fs_links WHERE id=?", {Value::text(id.text())});
  // An id without a row ends here, so a repeated call takes nothing off the count again.
  if (rows.empty()) return;
  // Read before the DELETE, because the payload size to take off is known only from the record.
  const std::optional<NamespaceLink> gone = readableLink(rows.front());
  database_.query("DELETE FROM fs_links WHERE id=?", {Value::text(id.text())});
  if (gone) countLinkBytes(gone->inode, -gone->payloadCount);
}

}  // namespace kessa
