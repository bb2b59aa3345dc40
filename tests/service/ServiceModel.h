// The state of the service double: the account, the tokens that may sign requests, access
// keys, and the drives with their trees; and the remote procedures and content reads and writes
// that act on them. Safe for concurrent use: one mutex guards everything, and "watch_events"
// waits on it without holding it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>

#include "platform/Bytes.h"
#include "platform/Json.h"
#include "platform/Mutex.h"
#include "tests/service/DriveTree.h"

namespace kessa::testing {

class ServiceModel {
 public:
  // The account answers "account" with these; a field left empty is left out of the reply.
  struct Profile {
    std::string id;
    std::string email;
    std::string journalRealm;
  };

  explicit ServiceModel(std::string token);

  bool acceptsToken(std::string_view token) const;
  void setProfile(Profile profile);

  // Seeding, as a test sets up the account: the new drive's id, and the entries of new items.
  // `id` (32 hexadecimal digits, not in use) gives a drive an earlier run of the service had.
  std::string addDrive(const std::string& name, std::optional<std::string> id = std::nullopt);
  Json addFolder(const std::string& drive, const std::string& path);
  Json addFile(const std::string& drive, const std::string& path, ByteView content);
  // A new session token of the account, as a desktop sign-in issues it ("vk1." and 32
  // hexadecimal digits); "sign_out" ends it.
  std::string addSession();
  // The entry of the live item at `path`; throws ServiceError 404 when there is none.
  Json entry(const std::string& drive, const std::string& path) const;

  // Runs the remote procedure `action` with `args` for the holder of `token`; returns the reply
  // JSON or throws ServiceError. "watch_events" waits up to its "wait_ms" for an event, or until
  // `stop` asks to stop.
  Json call(const std::string& action, const Json& args, const std::string& token,
            std::stop_token stop);
  // The desktop sign-in (docs/service-double.md): "auth/desktop/start" with {"challenge"} gives
  // {"id", "url"}, the page "<serviceUrl>/signin?id=<id>"; the page's visit gives the callback
  // URL with a new one-time code; "auth/desktop/exchange" with {"id", "verifier", "code"} checks
  // the S256 challenge and the code, ends the sign-in and gives a new session token with the
  // account. Each throws ServiceError (400 for a malformed or mismatched request, 404 for an
  // unknown sign-in).
  Json startDesktopSignIn(const Json& args, std::string_view serviceUrl);
  std::string visitSignInPage(const std::map<std::string, std::string>& query);
  Json exchangeDesktopSignIn(const Json& args);

  // GET and PUT of "v1/content", with the query as sent.
  Bytes readContent(const std::map<std::string, std::string>& query) const;
  Json writeContent(const std::map<std::string, std::string>& query, ByteView body);

 private:
  struct Drive {
    std::string name;
    DriveTree tree;
  };
  struct DesktopSignIn {
    std::string challenge;
    std::optional<std::string> code;  // issued by the page's visit
  };
  struct AccessKey {
    std::string label;
    std::string scope;
    std::string token;
  };
  using Procedure = Json (ServiceModel::*)(const Json& args, const std::string& token,
                                           std::stop_token stop);
  static const std::map<std::string, Procedure>& procedures();

  DriveTree& tree(const Json& args) REQUIRES(mutex_);
  DriveTree& tree(const std::string& drive) REQUIRES(mutex_);
  Json driveJson(const Drive& drive) const REQUIRES(mutex_);

  Json drives(const Json&, const std::string&, std::stop_token);
  Json list(const Json& args, const std::string&, std::stop_token);
  Json stat(const Json& args, const std::string&, std::stop_token);
  Json directorySnapshot(const Json& args, const std::string&, std::stop_token);
  Json watchEvents(const Json& args, const std::string&, std::stop_token stop);
  Json account(const Json&, const std::string&, std::stop_token);
  Json capabilities(const Json&, const std::string&, std::stop_token);
  Json versions(const Json& args, const std::string&, std::stop_token);
  Json createDrive(const Json& args, const std::string&, std::stop_token);
  Json fork(const Json& args, const std::string&, std::stop_token);
  Json renameDrive(const Json& args, const std::string&, std::stop_token);
  Json deleteDrive(const Json& args, const std::string&, std::stop_token);
  Json trash(const Json& args, const std::string&, std::stop_token);
  Json events(const Json& args, const std::string&, std::stop_token);
  Json keys(const Json&, const std::string&, std::stop_token);
  Json createKey(const Json& args, const std::string&, std::stop_token);
  Json revokeKey(const Json& args, const std::string&, std::stop_token);
  Json signOut(const Json&, const std::string& token, std::stop_token);
  Json create(const Json& args, const std::string&, std::stop_token);
  Json cloneFile(const Json& args, const std::string&, std::stop_token);
  Json truncate(const Json& args, const std::string&, std::stop_token);
  Json rename(const Json& args, const std::string&, std::stop_token);
  Json remove(const Json& args, const std::string&, std::stop_token);
  Json metadata(const Json& args, const std::string&, std::stop_token);
  Json restore(const Json& args, const std::string&, std::stop_token);

  mutable Mutex mutex_;
  std::condition_variable_any changes_;  // notified on every drive change
  Profile profile_ GUARDED_BY(mutex_);
  std::set<std::string> tokens_ GUARDED_BY(mutex_);
  std::map<std::string, AccessKey> keys_ GUARDED_BY(mutex_);         // by id
  std::map<std::string, Drive> drives_ GUARDED_BY(mutex_);           // by id, in id order
  std::map<std::string, DesktopSignIn> signIns_ GUARDED_BY(mutex_);  // by id
};

}  // namespace kessa::testing
