// The logic of the access keys sheet ("People & agents"), without Qt: the keys last listed, the
// label and scope of the next key, the new key's token, the sheet's own failure text and whether
// the token was copied; from them and the model's facts the texts, which buttons act and the
// requests they send; and the outcomes of those requests. A key needs a selected drive: without
// one "Create key" does not act (a key for the drive "" is no key the text describes).
//
// The token is the key holder's credential: it is kept only here, handed out only for the copy,
// never part of any text the view draws, and wiped when the presenter goes (the sheet closes).
// One owner; main thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "KessaCore/client/procedures/AccessKey.h"
#include "KessaCore/client/procedures/CreatedKey.h"
#include "KessaCore/client/procedures/Done.h"
#include "KessaCore/client/procedures/Procedure.h"

namespace varnex {

class AccessKeysPresenter {
 public:
  struct Facts {
    bool busy = false;
    std::string selectedDrive;             // "" when no drive is selected
    std::optional<std::string> driveName;  // the selected drive's name, when the catalog has it
  };

  static constexpr std::string_view kTitle = "People & agents";
  static constexpr std::string_view kTokenNote = "Save this key now. It is shown only once.";
  static constexpr std::string_view kRead = "read";
  static constexpr std::string_view kWrite = "write";

  AccessKeysPresenter() = default;
  ~AccessKeysPresenter();
  AccessKeysPresenter(const AccessKeysPresenter&) = delete;
  AccessKeysPresenter& operator=(const AccessKeysPresenter&) = delete;

  // Edited by the view.
  std::string label;
  std::string scope{kRead};

  const std::vector<kessa::AccessKey>& keys() const { return keys_; }
  const std::optional<std::string>& localError() const { return localError_; }

  // "Give an access key … only <drive name or "this account">."
  static std::string description(const Facts& facts);
  // False while the label is blank at both ends, the model is busy or no drive is selected.
  bool canCreate(const Facts& facts) const;
  // False while the model is busy.
  static bool canRevoke(const Facts& facts) { return !facts.busy; }
  // Whether the token row shows: a key was created in this sheet with a non-empty token.
  bool showsToken() const { return !token_.empty(); }
  // "Copied" after the copy of the current token, else "Copy key".
  std::string_view copyTitle() const { return copied_ ? "Copied" : "Copy key"; }

  // The requests.
  static kessa::Procedure<std::optional<std::vector<kessa::AccessKey>>> listRequest();
  // None while "Create key" does not act. The label goes as typed.
  std::optional<kessa::Procedure<std::optional<kessa::CreatedKey>>> createRequest(
      const Facts& facts) const;
  static kessa::Procedure<std::optional<kessa::Done>> revokeRequest(const std::string& id);

  // The outcomes. A null list is an empty one.
  void listed(std::optional<std::vector<kessa::AccessKey>> keys);
  // Without a connection: the list empties (and, for a creation, the token goes).
  void disconnected(bool creating);
  // A created key: its token replaces the last (a null reply: none) and is not copied yet.
  void created(std::optional<kessa::CreatedKey> key);
  // A failure replaces the text; nothing else changes.
  void failed(std::string message) { localError_ = std::move(message); }

  // The token for the clipboard; marks it copied. Empty when there is none.
  const std::string& copyToken();

 private:
  void dropToken();

  std::vector<kessa::AccessKey> keys_;
  std::optional<std::string> localError_;
  std::string token_;
  bool copied_ = false;
};

}  // namespace varnex
