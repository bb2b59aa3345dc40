/*
 * Answers the service double's requests from state in memory: drives with their trees, accepted
 * tokens, access keys, pending sign-ins and one profile. call() finds an action in the procedure
 * table and runs that member; content transfer and the desktop sign-in have their own entry
 * points. Arguments are read by the helpers below, which refuse bad ones with a 400, and the work
 * on files is left to DriveTree. Shared state is reached under mutex_, and methods that change a
 * tree's files then notify changes_, which wakes watchEvents().
 */
#include "tests/service/ServiceModel.h"

#include <algorithm>
#include <chrono>

#include "platform/Base64.h"
#include "platform/Clock.h"
#include "platform/Sha256.h"
#include "tests/service/ServiceError.h"

namespace kessa::testing {
namespace {

// Being [[noreturn]], it lets the helpers use an iterator right after the check without an else
// branch. Absent, mistyped and out-of-range arguments get the same answer.
[[noreturn]] void missing(std::string_view key) {
  throw ServiceError(HttpStatus::kBadRequest,
                     "Missing or invalid argument \"" + std::string(key) + "\".");
}

std::string text(const Json& args, std::string_view key) {
  auto found = args.find(key);
  if (found == args.end() || !found->is_string()) missing(key);
  return found->get<std::string>();
}

// Only an absent key gives none; a key that is present with a value other than text is refused by
// text().
std::optional<std::string> optionalText(const Json& args, std::string_view key) {
  if (!args.contains(key)) return std::nullopt;
  return text(args, key);
}

std::int64_t integer(const Json& args, std::string_view key) {
  auto found = args.find(key);
  if (found == args.end() || !found->is_number_integer()) missing(key);
  return found->get<std::int64_t>();
}

std::optional<std::int64_t> optionalInteger(const Json& args, std::string_view key) {
  if (!args.contains(key)) return std::nullopt;
  return integer(args, key);
}

std::optional<double> optionalNumber(const Json& args, std::string_view key) {
  auto found = args.find(key);
  if (found == args.end()) return std::nullopt;
  if (!found->is_number()) missing(key);
  return found->get<double>();
}

// Lenient, unlike the other helpers: an absent key or a value that is not a Boolean counts as
// false.
bool flag(const Json& args, std::string_view key) {
  auto found = args.find(key);
  return found != args.end() && found->is_boolean() && found->get<bool>();
}

const std::string& queryValue(const std::map<std::string, std::string>& query,
                              const std::string& key) {
  auto found = query.find(key);
  if (found == query.end()) missing(key);
  return found->second;
}

std::int64_t decimal(const std::map<std::string, std::string>& query, const std::string& key) {
  const std::string& value = queryValue(query, key);
  std::size_t used = 0;
  std::int64_t number = 0;
  try {
    number = std::stoll(value, &used);
  } catch (const std::exception&) {
    missing(key);
  }
  // stoll stops at the first character that is no digit, so "12x" would pass as 12; it used 2 of 3
  // characters and is refused here. Text without a number, or one too large, throws above instead.
  if (used != value.size()) missing(key);
  return number;
}

std::optional<double> optionalDecimal(const std::map<std::string, std::string>& query,
                                      const std::string& key) {
  auto found = query.find(key);
  if (found == query.end()) return std::nullopt;
  try {
    return std::stod(found->second);
  } catch (const std::exception&) {
    missing(key);
  }
}

// The shared receipt of procedures that have no entry to return.
const Json kDone = {{"ok", true}};

}  // namespace

ServiceModel::ServiceModel(std::string token) {
  MutexLock lock(mutex_);
  tokens_.insert(std::move(token));
  profile_ = Profile{.id = "6F9619FF-8B86-4011-B42D-00C04FC964FF",
                     .email = "someone@example.com",
                     .journalRealm = std::string(64, 'a')};
}

bool ServiceModel::acceptsToken(std::string_view token) const {
  MutexLock lock(mutex_);
  return tokens_.contains(std::string(token));
}

void ServiceModel::setProfile(Profile profile) {
  MutexLock lock(mutex_);
  profile_ = std::move(profile);
}

std::string ServiceModel::addSession() {
  MutexLock lock(mutex_);
  const std::string token = "vk1." + newIdentity();
  tokens_.insert(token);
  return token;
}

// The id is both the map key and the tree's own drive id, which driveJson() reports, so the two
// must agree. With an id already in use, emplace leaves the existing drive and its name as they
// were.
std::string ServiceModel::addDrive(const std::string& name, std::optional<std::string> id) {
  MutexLock lock(mutex_);
  if (!id) id = newIdentity();
  drives_.emplace(*id, Drive{.name = name, .tree = DriveTree(*id)});
  return *id;
}

Json ServiceModel::addFolder(const std::string& drive, const std::string& path) {
  MutexLock lock(mutex_);
  Json created = tree(drive).create(path, "directory", std::nullopt);
  changes_.notify_all();
  return created;
}

Json ServiceModel::addFile(const std::string& drive, const std::string& path, ByteView content) {
  MutexLock lock(mutex_);
  // The empty `expected` asks write() to create the file.
  Json written = tree(drive).write(path, 0, content, "", std::nullopt);
  changes_.notify_all();
  return written;
}

Json ServiceModel::entry(const std::string& drive, const std::string& path) const {
  MutexLock lock(mutex_);
  // Looks the drive up itself because tree() is not const.
  auto found = drives_.find(drive);
  if (found == drives_.end())
    throw ServiceError(HttpStatus::kNotFound, "The drive does not exist.");
  return found->second.tree.statPath(path);
}

// Takes no lock: the caller must hold mutex_ and keep it while using the reference, since
// deleteDrive() destroys the tree.
DriveTree& ServiceModel::tree(const std::string& drive) {
  auto found = drives_.find(drive);
  if (found == drives_.end())
    throw ServiceError(HttpStatus::kNotFound, "The drive does not exist.");
  return found->second.tree;
}

DriveTree& ServiceModel::tree(const Json& args) { return tree(text(args, "drive")); }

Json ServiceModel::driveJson(const Drive& drive) const {
  return {{"id", drive.tree.drive()},
          {"name", drive.name},
          {"size", drive.tree.storedBytes()},
          {"files", drive.tree.fileCount()}};
}

// Built once, on the first call. The key is the name on the wire, which can differ from the
// member's ("delete" runs remove), and a new procedure needs the common signature and a row here.
const std::map<std::string, ServiceModel::Procedure>& ServiceModel::procedures() {
  static const std::map<std::string, Procedure> table = {
      {"drives", &ServiceModel::drives},
      {"list", &ServiceModel::list},
      {"stat", &ServiceModel::stat},
      {"directory_snapshot", &ServiceModel::directorySnapshot},
      {"watch_events", &ServiceModel::watchEvents},
      {"account", &ServiceModel::account},
      {"capabilities", &ServiceModel::capabilities},
      {"versions", &ServiceModel::versions},
      {"create_drive", &ServiceModel::createDrive},
      {"fork", &ServiceModel::fork},
      {"rename_drive", &ServiceModel::renameDrive},
      {"delete_drive", &ServiceModel::deleteDrive},
      {"trash", &ServiceModel::trash},
      {"events", &ServiceModel::events},
      {"keys", &ServiceModel::keys},
      {"create_key", &ServiceModel::createKey},
      {"revoke_key", &ServiceModel::revokeKey},
      {"sign_out", &ServiceModel::signOut},
      {"create", &ServiceModel::create},
      {"clone_file", &ServiceModel::cloneFile},
      {"truncate", &ServiceModel::truncate},
      {"rename", &ServiceModel::rename},
      {"delete", &ServiceModel::remove},
      {"metadata", &ServiceModel::metadata},
      {"restore", &ServiceModel::restore},
  };
  return table;
}

Json ServiceModel::call(const std::string& action, const Json& args, const std::string& token,
                        std::stop_token stop) {
  auto found = procedures().find(action);
  if (found == procedures().end()) throw ServiceError(HttpStatus::kBadRequest, "Unknown action.");
  // No lock is held here, because the procedures take mutex_ themselves. Only signOut() uses the
  // token and only watchEvents() uses the stop token.
  return (this->*found->second)(args, token, stop);
}

Bytes ServiceModel::readContent(const std::map<std::string, std::string>& query) const {
  MutexLock lock(mutex_);
  auto found = drives_.find(queryValue(query, "drive"));
  if (found == drives_.end())
    throw ServiceError(HttpStatus::kNotFound, "The drive does not exist.");
  // Without a version in the query the read is of the file's current content.
  const auto version =
      query.contains("version") ? std::optional<std::string>(query.at("version")) : std::nullopt;
  return found->second.tree.read(queryValue(query, "inode"), decimal(query, "offset"),
                                 decimal(query, "length"), version);
}

Json ServiceModel::writeContent(const std::map<std::string, std::string>& query, ByteView body) {
  MutexLock lock(mutex_);
  // "expected" must be in the query even for a new file, then with an empty value; leaving it out
  // is a 400. When anything here throws, the notification below is skipped.
  Json written = tree(queryValue(query, "drive"))
                     .write(queryValue(query, "path"), decimal(query, "offset"), body,
                            queryValue(query, "expected"), optionalDecimal(query, "modified"));
  changes_.notify_all();
  return written;
}

Json ServiceModel::drives(const Json&, const std::string&, std::stop_token) {
  MutexLock lock(mutex_);
  Json list = Json::array();
  for (const auto& [id, drive] : drives_) list.push_back(driveJson(drive));
  return list;
}

Json ServiceModel::list(const Json& args, const std::string&, std::stop_token) {
  MutexLock lock(mutex_);
  DriveTree& drive = tree(args);
  // Read before the query is considered, so a search must send a path too, although only the query
  // decides its result.
  const std::string path = text(args, "path");
  if (auto query = optionalText(args, "query")) return drive.search(*query);
  return drive.list(path);
}

Json ServiceModel::stat(const Json& args, const std::string&, std::stop_token) {
  MutexLock lock(mutex_);
  DriveTree& drive = tree(args);
  // An inode takes precedence over a path, which is then not required. Deleted items can be asked
  // for only this way.
  if (auto inode = optionalText(args, "inode")) {
    return drive.statInode(*inode, flag(args, "include_deleted"));
  }
  return drive.statPath(text(args, "path"));
}

Json ServiceModel::directorySnapshot(const Json& args, const std::string&, std::stop_token) {
  MutexLock lock(mutex_);
  return tree(args).directorySnapshot(text(args, "inode"));
}

Json ServiceModel::watchEvents(const Json& args, const std::string&, std::stop_token stop) {
  MutexLock lock(mutex_);
  const std::string drive = text(args, "drive");
  // A negative wait counts as 0, which checks for events once and returns.
  const auto wait = std::chrono::milliseconds(std::max<std::int64_t>(0, integer(args, "wait_ms")));
  const auto since = optionalInteger(args, "since");
  // Without "since" there is nothing to wait for: the reply comes at once with no events and the
  // current cursor, from which the client can start watching.
  if (since) {
    // The drive is looked up again on every wake: it may be deleted meanwhile.
    lock.waitUntil(changes_, stop, std::chrono::steady_clock::now() + wait,
                   [&]() REQUIRES(mutex_) { return !tree(drive).eventSeqsSince(*since).empty(); });
  }
  // Fetched only after the wait, which releases the mutex: a reference taken earlier could outlive
  // its drive. A timeout or a stop also arrives here and gives an empty list. With "since" 5 and
  // events 6 and 7 recorded, the reply holds both and the cursor 7, which is the next call's
  // "since".
  DriveTree& watched = tree(drive);
  Json events = Json::array();
  for (std::int64_t seq : watched.eventSeqsSince(since.value_or(watched.lastEventSeq()))) {
    events.push_back({{"seq", seq}, {"drive", drive}});
  }
  return {{"events", events}, {"cursor", watched.lastEventSeq()}};
}

Json ServiceModel::account(const Json&, const std::string&, std::stop_token) {
  MutexLock lock(mutex_);
  Json reply = Json::object();
  // An empty profile field is left out of the reply, so a test can use setProfile() to play an
  // account without it.
  if (!profile_.id.empty()) reply["id"] = profile_.id;
  if (!profile_.email.empty()) reply["email"] = profile_.email;
  if (!profile_.journalRealm.empty()) reply["journal_realm"] = profile_.journalRealm;
  return reply;
}

Json ServiceModel::capabilities(const Json&, const std::string&, std::stop_token) {
  // Constant, so this procedure needs no lock.
  return {{"mutationReplay", 1},
          {"filesystemJournal", 1},
          {"immutableFileClone", 1},
          {"fileModificationTimes", 1},
          {"contentModificationTimes", 1}};
}

Json ServiceModel::versions(const Json& args, const std::string&, std::stop_token) {
  MutexLock lock(mutex_);
  const std::int64_t pageSize = integer(args, "page_size");
  // Checked before the cast to an unsigned size, where -1 would become a huge page.
  if (pageSize < 1) missing("page_size");
  return tree(args).versions(text(args, "inode"), text(args, "snapshot"),
                             optionalText(args, "before"), static_cast<std::size_t>(pageSize));
}

Json ServiceModel::createDrive(const Json& args, const std::string&, std::stop_token) {
  // addDrive() locks mutex_ itself, so it has to run before the lock below is taken.
  const std::string id = addDrive(text(args, "name"));
  MutexLock lock(mutex_);
  return driveJson(drives_.at(id));
}

Json ServiceModel::fork(const Json& args, const std::string&, std::stop_token) {
  MutexLock lock(mutex_);
  const std::string id = newIdentity();
  // The copy gets the new id at once, so the tree's drive id matches its key in the map.
  DriveTree copy = tree(args).forked(id);
  // Binding the reference to `first` keeps the temporary pair alive until the end of the method. A
  // missing name throws while the arguments are built, before a drive is added.
  const auto& added =
      drives_.emplace(id, Drive{.name = text(args, "name"), .tree = std::move(copy)}).first;
  return driveJson(added->second);
}

Json ServiceModel::renameDrive(const Json& args, const std::string&, std::stop_token) {
  MutexLock lock(mutex_);
  const std::string name = text(args, "name");
  // Called only for its check: an unknown drive becomes a 404 here instead of an out_of_range from
  // at().
  tree(args);
  drives_.at(text(args, "drive")).name = name;
  return kDone;
}

Json ServiceModel::deleteDrive(const Json& args, const std::string&, std::stop_token) {
  MutexLock lock(mutex_);
  const std::string drive = text(args, "drive");
  // Checked first, so an unknown drive is a 404 whatever "confirm" says. "confirm" has to repeat
  // the drive's id.
  tree(drive);
  if (text(args, "confirm") != drive)
    throw ServiceError(HttpStatus::kBadRequest, "Confirm the drive to delete.");
  drives_.erase(drive);
  return kDone;
}

Json ServiceModel::trash(const Json& args, const std::string&, std::stop_token) {
  MutexLock lock(mutex_);
  return tree(args).trash();
}

Json ServiceModel::events(const Json& args, const std::string&, std::stop_token) {
  MutexLock lock(mutex_);
  // "since" is required here, unlike in watchEvents().
  return tree(args).eventsSince(integer(args, "since"));
}

Json ServiceModel::keys(const Json&, const std::string&, std::stop_token) {
  MutexLock lock(mutex_);
  Json list = Json::array();
  for (const auto& [id, key] : keys_) {
    // The token is left out; only the reply of createKey() shows it.
    list.push_back({{"id", id}, {"label", key.label}, {"scope", key.scope}});
  }
  return list;
}

Json ServiceModel::createKey(const Json& args, const std::string&, std::stop_token) {
  MutexLock lock(mutex_);
  const std::string scope = text(args, "scope");
  if (scope != "read" && scope != "write") missing("scope");
  if (!args.contains("drives") || !args["drives"].is_array()) missing("drives");
  const std::string id = newIdentity();
  const std::string token = "key_" + newIdentity();
  // The right side of an assignment is evaluated first, so a missing label throws before keys_[id]
  // makes an entry and before the token is accepted.
  keys_[id] = AccessKey{.label = text(args, "label"), .scope = scope, .token = token};
  tokens_.insert(token);
  return {{"id", id}, {"token", token}};
}

Json ServiceModel::revokeKey(const Json& args, const std::string&, std::stop_token) {
  MutexLock lock(mutex_);
  auto found = keys_.find(text(args, "id"));
  if (found == keys_.end())
    throw ServiceError(HttpStatus::kNotFound, "The access key does not exist.");
  // The token goes first because it is read through the key's entry, which the next line destroys.
  tokens_.erase(found->second.token);
  keys_.erase(found);
  return kDone;
}

Json ServiceModel::signOut(const Json&, const std::string& token, std::stop_token) {
  MutexLock lock(mutex_);
  tokens_.erase(token);
  return kDone;
}

Json ServiceModel::create(const Json& args, const std::string&, std::stop_token) {
  MutexLock lock(mutex_);
  Json created =
      tree(args).create(text(args, "path"), text(args, "kind"), optionalNumber(args, "modified"));
  // Notified while the mutex is still held; a waiting watchEvents() goes on once this method
  // returns and releases it.
  changes_.notify_all();
  return created;
}

Json ServiceModel::cloneFile(const Json& args, const std::string&, std::stop_token) {
  MutexLock lock(mutex_);
  Json cloned =
      tree(args).cloneFile(text(args, "path"), text(args, "source_inode"), text(args, "version"));
  changes_.notify_all();
  return cloned;
}

Json ServiceModel::truncate(const Json& args, const std::string&, std::stop_token) {
  MutexLock lock(mutex_);
  // The length may also exceed the content: a file of 3 bytes truncated to 5 gains two zeros.
  Json truncated = tree(args).truncate(text(args, "path"), text(args, "expected"),
                                       integer(args, "length"), optionalNumber(args, "modified"));
  changes_.notify_all();
  return truncated;
}

Json ServiceModel::rename(const Json& args, const std::string&, std::stop_token) {
  MutexLock lock(mutex_);
  Json renamed =
      tree(args).rename(text(args, "path"), text(args, "expected"), text(args, "destination"),
                        optionalText(args, "replace_expected"));
  changes_.notify_all();
  return renamed;
}

Json ServiceModel::remove(const Json& args, const std::string&, std::stop_token) {
  MutexLock lock(mutex_);
  tree(args).remove(text(args, "path"), text(args, "expected"));
  changes_.notify_all();
  // The service confirms a deletion with a receipt of Booleans, not with the entry.
  return kDone;
}

Json ServiceModel::metadata(const Json& args, const std::string&, std::stop_token) {
  MutexLock lock(mutex_);
  // An absent "xattrs" is passed on as none and an empty object as an object, so the tree can tell
  // "not sent" from "empty".
  std::optional<Json> xattrs;
  if (args.contains("xattrs")) {
    if (!args["xattrs"].is_object()) missing("xattrs");
    xattrs = args["xattrs"];
  }
  Json changed =
      tree(args).metadata(text(args, "path"), text(args, "expected"), optionalInteger(args, "mode"),
                          xattrs, optionalNumber(args, "modified"));
  changes_.notify_all();
  return changed;
}

Json ServiceModel::restore(const Json& args, const std::string&, std::stop_token) {
  MutexLock lock(mutex_);
  // A restore adds a new version on top with the old content; the versions in between stay
  // readable.
  Json restored =
      tree(args).restore(text(args, "path"), text(args, "expected"), text(args, "version"));
  changes_.notify_all();
  return restored;
}

}  // namespace kessa::testing

namespace kessa::testing {
namespace {

// The S256 challenge of a verifier: Base64url of the SHA-256 of its text, without padding.
std::string s256(std::string_view verifier) {
  std::string text = encodeBase64(Sha256::digest(bytesOf(verifier)));
  std::erase(text, '=');
  // The two characters in which Base64url differs from plain Base64; others stay.
  for (char& c : text) c = c == '+' ? '-' : c == '/' ? '_' : c;
  return text;
}

// One answer for a wrong code, a page not yet visited and a wrong verifier, so the caller cannot
// tell which it was.
[[noreturn]] void unverified() {
  throw ServiceError(HttpStatus::kBadRequest, "The sign-in could not be verified.");
}

}  // namespace

// First of three steps: it keeps the challenge under a new id, visitSignInPage() then gives that
// id a code, and exchangeDesktopSignIn() trades the code and the verifier for a token.
Json ServiceModel::startDesktopSignIn(const Json& args, std::string_view serviceUrl) {
  const std::string challenge = text(args, "challenge");
  // The length of an S256 challenge: 32 bytes make 44 Base64 characters, the last of them padding,
  // which leaves 43.
  if (challenge.size() != 43) missing("challenge");
  MutexLock lock(mutex_);
  const std::string id = newIdentity();
  signIns_[id] = DesktopSignIn{.challenge = challenge, .code = std::nullopt};
  return {{"id", id}, {"url", std::string(serviceUrl) + "/signin?id=" + id}};
}

std::string ServiceModel::visitSignInPage(const std::map<std::string, std::string>& query) {
  const std::string& id = queryValue(query, "id");
  MutexLock lock(mutex_);
  auto found = signIns_.find(id);
  if (found == signIns_.end()) throw ServiceError(HttpStatus::kNotFound, "No such sign-in.");
  // Each visit makes a new code of 64 digits, so a code from an earlier visit to the same sign-in
  // no longer matches.
  found->second.code = newIdentity() + newIdentity();
  return "varnex-kessa://auth/callback?state=" + id + "&code=" + *found->second.code;
}

Json ServiceModel::exchangeDesktopSignIn(const Json& args) {
  const std::string id = text(args, "id");
  const std::string verifier = text(args, "verifier");
  const std::string code = text(args, "code");
  MutexLock lock(mutex_);
  auto found = signIns_.find(id);
  if (found == signIns_.end()) throw ServiceError(HttpStatus::kNotFound, "No such sign-in.");
  // The test for a code must come first, since reading an empty optional is undefined. A failed
  // check leaves the sign-in in place, so the exchange can be tried again with the right values.
  if (!found->second.code || *found->second.code != code ||
      s256(verifier) != found->second.challenge)
    unverified();
  // A code is good for one exchange only.
  signIns_.erase(found);
  const std::string token = "vk1." + newIdentity();
  tokens_.insert(token);
  // In seconds, 2592000, to match the wall clock it is added to.
  const double thirtyDays = 30 * 86400;
  // Unlike account(), this reply carries the email and the account id even when they are empty.
  return {{"token", token},
          {"email", profile_.email},
          {"account", profile_.id},
          {"expires", Clock::system().wallSeconds() + thirtyDays}};
}

}  // namespace kessa::testing
