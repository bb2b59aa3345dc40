// One answer of the long poll "watch_events": the drives that changed, by event, and the cursor
// to ask from next time. Immutable value.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Json.h"

namespace kessa {

struct ChangeFeedBatch {
  struct Event {
    std::int64_t seq = 0;
    std::string drive;

    static Event fromJson(const Json& object) {
      return Event{.seq = json::required<std::int64_t>(object, "seq"),
                   .drive = json::required<std::string>(object, "drive")};
    }
  };

  std::vector<Event> events;
  std::int64_t cursor = 0;

  // Throws DecodingError when a key is missing or malformed.
  static ChangeFeedBatch fromJson(const Json& object) {
    return ChangeFeedBatch{.events = json::required<std::vector<Event>>(object, "events"),
                           .cursor = json::required<std::int64_t>(object, "cursor")};
  }
};

}  // namespace kessa
