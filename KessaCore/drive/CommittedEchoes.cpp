/*
 * Keeps two things under one mutex: the marks by path, with a serial order for forgetting, and the
 * tickets of sends under way. A send takes a ticket from begin(), and finish() stores its marks
 * and retires the ticket. A reader takes nextTicket(), waits in awaitSends() and then asks mark().
 */
#include "KessaCore/drive/CommittedEchoes.h"

#include <exception>
#include <utility>
#include <vector>

#include "KessaCore/records/FileEntry.h"
#include "platform/Json.h"

namespace kessa {

std::vector<std::pair<std::string, CommittedEchoes::Mark>> CommittedEchoes::marksOf(
    const JournalRequest& request, ByteView reply) {
  std::vector<std::pair<std::string, Mark>> marks;
  try {
    std::string action;
    Json body;
    // A request with `content` is not parsed, so its action stays empty and its reply is read as
    // an entry.
    if (!request.content) {
      body = json::parse(request.body);
      if (body.is_object()) action = body.value("action", "");
    }
    const Mark gone{.deleted = true, .head = std::nullopt};
    if (action == "delete") {
      marks.emplace_back(json::required<std::string>(body, "path"), gone);
    } else {
      FileEntry entry = FileEntry::fromJson(json::parse(reply));
      // A rename leaves its source empty.
      if (action == "rename") marks.emplace_back(json::required<std::string>(body, "path"), gone);
      // Added after the rename's source, so if both paths are equal the entry's head is the mark
      // that stays.
      marks.emplace_back(std::move(entry.path),
                         Mark{.deleted = false, .head = std::move(entry.head)});
    }
  } catch (const std::exception&) {
    // Not understood: nothing to recognise later, so its echo counts as a change.
    return {};
  }
  return marks;
}

// Each ticket must reach finish(), after a failed send too; one left open blocks awaitSends() for
// higher tickets until a stop.
std::uint64_t CommittedEchoes::begin() {
  MutexLock lock(mutex_);
  sending_.insert(nextTicket_);
  return nextTicket_++;
}

void CommittedEchoes::finish(std::uint64_t ticket, const JournalRequest& request,
                             const Bytes* reply) {
  // Decoded before the lock is taken, so parsing does not hold up other threads.
  auto marks = reply ? marksOf(request, *reply) : std::vector<std::pair<std::string, Mark>>{};
  {
    MutexLock lock(mutex_);
    for (auto& [path, mark] : marks) keep(path, std::move(mark));
    // Retired under the same lock that stored the marks, so a woken waiter finds them in place.
    sending_.erase(ticket);
  }
  sent_.notify_all();
}

std::uint64_t CommittedEchoes::nextTicket() const {
  MutexLock lock(mutex_);
  return nextTicket_;
}

bool CommittedEchoes::awaitSends(std::uint64_t ticket, std::stop_token stop) const {
  MutexLock lock(mutex_);
  return lock.wait(sent_, stop, [&]() REQUIRES(mutex_) {
    // The set is sorted, so its first ticket is the oldest open one. With 3 and 5 open, a wait for
    // 5 ends once 3 finishes.
    return sending_.empty() || *sending_.begin() >= ticket;
  });
}

std::optional<CommittedEchoes::Mark> CommittedEchoes::mark(const std::string& path) const {
  MutexLock lock(mutex_);
  const auto found = marks_.find(path);
  if (found == marks_.end()) return std::nullopt;
  return found->second.mark;
}

void CommittedEchoes::keep(const std::string& path, Mark mark) {
  auto [at, added] = marks_.try_emplace(path);
  // Drops the path's old serial; left behind, it would later evict the fresh mark.
  if (!added) order_.erase(at->second.serial);
  at->second = Kept{.mark = std::move(mark), .serial = nextSerial_++};
  order_.emplace(at->second.serial, path);
  // With a capacity of 2, marking A, B, A, C forgets B, since marking A again made it newer.
  while (marks_.size() > capacity_) {
    marks_.erase(order_.begin()->second);
    order_.erase(order_.begin());
  }
}

}  // namespace kessa
