/*
 * Decides who may connect to a share and who may write to it, from a callback or from two user
 * lists.
 */
#include "native-smb/smb/Share.h"

#include <algorithm>

namespace smb {
namespace {

bool listed(const std::vector<std::string>& users, const std::string& user) {
  return std::find(users.begin(), users.end(), user) != users.end();
}

}  // namespace

bool Share::mayConnect(const std::string& user) const {
  if (decide) return decide(user).mayConnect;
  return allow.empty() || listed(allow, user);
}

bool Share::readOnlyFor(const std::string& user) const {
  // Tested before `decide`, so a callback that grants writing cannot open a read-only share.
  if (readOnly) return true;
  if (decide) return !decide(user).mayWrite;
  return !writers.empty() && !listed(writers, user);
}

}  // namespace smb
