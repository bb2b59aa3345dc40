// One HTTP reply as HttpClient received it. Immutable value.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/Bytes.h"

namespace kessa {

struct HttpResponse {
  // Replies other than 2xx are only read for their error text: their bodies are cut here.
  static constexpr std::size_t kMaximumFailureBodyBytes = 1 << 20;

  long status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // in arrival order
  // The body as received. Receiving stops once it holds more than the request's limit (or
  // kMaximumFailureBodyBytes for a reply outside 2xx); it then holds exactly one byte more than
  // the limit, so a caller tells a cut-off body by its length.
  Bytes body;

  // The value of the first header named `name`, compared without regard to case; none when no
  // such header arrived.
  std::optional<std::string> header(std::string_view name) const;
};

}  // namespace kessa
