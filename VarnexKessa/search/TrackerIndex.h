// The file index of the desktop's search service: the file miner of Tracker 3
// ("org.freedesktop.Tracker3.Miner.Files" on the session bus), asked through libtracker-sparql
// for files whose name contains the query (case and diacritics folded on both sides), newest
// change first, the limit in the query itself. The query text is a bound parameter, never part
// of the query's text. Its change notices (the notifier's "events") make the change descriptor
// readable; they arrive through GLib's default main context, which the app's Qt event loop runs.
// What the miner indexes is the user's own choice in its settings. One call at a time; the
// object belongs to the thread that made it (the notices are delivered there).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "VarnexKessa/search/FileIndex.h"

namespace varnex {

class TrackerIndex final : public FileIndex {
 public:
  static constexpr const char* kService = "org.freedesktop.Tracker3.Miner.Files";

  // Connects to the miner on the session bus, or on the bus at `busAddress` (a connection of its
  // own, which does not end the process when the bus goes). Throws KessaFailure 503 when the bus
  // or the miner cannot be reached.
  explicit TrackerIndex(std::optional<std::string> busAddress = std::nullopt);
  ~TrackerIndex() override;
  TrackerIndex(const TrackerIndex&) = delete;
  TrackerIndex& operator=(const TrackerIndex&) = delete;

  // Reads the pending change notices; the index itself is always live.
  void refresh() override;
  // Throws KessaFailure 503 when the query fails (the miner went away).
  std::vector<IndexedFile> find(std::string_view query, std::size_t limit) override;
  int changeDescriptor() const override;

 private:
  struct Connection;
  std::unique_ptr<Connection> connection_;
};

}  // namespace varnex
