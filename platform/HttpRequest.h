// One HTTP request as HttpClient sends it. Immutable value.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/Bytes.h"

namespace kessa {

struct HttpRequest {
  std::string method = "GET";
  std::string url;  // absolute, already percent-encoded
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<Bytes> body;  // none: the request has no body
  // The most body bytes a successful (2xx) reply may bring; see HttpResponse::body.
  std::size_t maximumBodyBytes = 0;
};

}  // namespace kessa
