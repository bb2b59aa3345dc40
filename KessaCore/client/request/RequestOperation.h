// What the request path makes of one request before sending it: the operation name the
// metrics count it under, whether it is an upload, how many bytes pacing charges it, whether it
// takes a scheduler slot, and the content range a read asks for. Immutable value.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/Bytes.h"

namespace kessa {

struct RequestOperation {
  // The long poll for remote changes: it takes no slot and waits on no budget.
  static constexpr std::string_view kLongPoll = "watch_events";

  // The procedure's "action" for "v1/rpc" ("rpc" when the body is no JSON object with a text
  // "action"); "read" for a GET of another path, "write" for any other method there.
  std::string name;
  bool upload = false;  // the method is PUT
  // The body length for an upload, else the "length" query value (0 when missing or no
  // decimal integer).
  std::int64_t pacedBytes = 0;
  // For a "read" whose "offset" and "length" both read as integers: the two.
  std::optional<std::pair<std::int64_t, std::int64_t>> readRange;

  bool takesSlot() const { return name != kLongPoll; }

  static RequestOperation of(std::string_view path, std::string_view method,
                             const std::optional<Bytes>& body,
                             const std::map<std::string, std::string>& query);
};

}  // namespace kessa
