// Tells whether a batch of the change feed holds only the service's echo of this journal's own
// committed changes. The long poll names events by sequence number only, so the check asks the
// service which paths those events touched ("events" since the poll's cursor) and what each
// path holds now ("stat"), and compares that with the marks CommittedEchoes kept from the
// receipts. docs/remote-change-feed.md, "Echoes", states the rule.
//
// When in doubt the batch is no echo: an event the list does not name, a path this journal did
// not change, a state its receipts did not make, or any failure of asking. Stateless apart from
// its references (client, ledger), which must outlive it; safe to call from one thread at a time
// per object (the feed's).
#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>

#include "KessaCore/client/KessaClient.h"
#include "KessaCore/client/procedures/ChangeFeedBatch.h"
#include "KessaCore/drive/CommittedEchoes.h"
#include "KessaCore/records/FileEntry.h"

namespace kessa {

class RemoteEchoCheck {
 public:
  RemoteEchoCheck(KessaClient& client, std::string drive, const CommittedEchoes& echoes)
      : client_(client), drive_(std::move(drive)), echoes_(echoes) {}

  // True only when every event of `batch`, answered to a poll sent with `since`, is one whose
  // path now holds what this journal's receipts left there. Never throws but Cancelled.
  bool onlyEchoes(std::int64_t since, const ChangeFeedBatch& batch, std::stop_token stop) const;

  // The rule for one path: `mark` is what this journal's last change left there, `current` the
  // service's entry now (none: no such item). An echo when the mark is a deletion and the path
  // is gone, or the mark is a version and the entry is at that same version.
  static bool isEcho(const std::optional<CommittedEchoes::Mark>& mark,
                     const std::optional<FileEntry>& current);

 private:
  KessaClient& client_;
  const std::string drive_;
  const CommittedEchoes& echoes_;
};

}  // namespace kessa
