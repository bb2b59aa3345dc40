/*
 * Keeps requests as they came and decodes them only when asked. RequestLog guards the list and
 * hands out copies, while RecordedRequest works out headers, query pairs and the action from its
 * raw fields on every call.
 */
#include "tests/service/RequestLog.h"

#include <algorithm>
#include <cctype>

#include "platform/HexDigits.h"

namespace kessa::testing {
std::string percentDecoded(std::string_view text) {
  std::string decoded;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must be there: "%2F" gives 2 * 16 + 15 = 47, a slash, while "%4" or "%zz" stays
    // as it is. A "+" is kept too, not turned into a space.
    if (text[i] == '%' && i + 2 < text.size() && hexDigitValue(text[i + 1]) >= 0 &&
        hexDigitValue(text[i + 2]) >= 0) {
      decoded += static_cast<char>(hexDigitValue(text[i + 1]) * 16 + hexDigitValue(text[i + 2]));
      i += 2;
    } else {
      decoded += text[i];
    }
  }
  return decoded;
}

std::optional<std::string> RecordedRequest::header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    // The four-iterator form also compares lengths, so a name that is only a prefix does not
    // match.
    if (std::equal(key.begin(), key.end(), name.begin(), name.end(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) ==
                 std::tolower(static_cast<unsigned char>(b));
        })) {
      return value;
    }
  }
  return std::nullopt;
}

std::map<std::string, std::string> RecordedRequest::query() const {
  std::map<std::string, std::string> pairs;
  std::string_view rest = rawQuery;
  while (!rest.empty()) {
    const std::size_t amp = rest.find('&');
    const std::string_view pair = rest.substr(0, amp);
    const std::size_t equals = pair.find('=');
    // Splitting comes before decoding, so an encoded "%26" stays inside its value. A repeated name
    // keeps its first value, and a name without "=" gets an empty one.
    pairs.emplace(percentDecoded(pair.substr(0, equals)),
                  equals == std::string_view::npos ? "" : percentDecoded(pair.substr(equals + 1)));
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
  return pairs;
}

Json RecordedRequest::json() const { return json::parse(body); }

std::string RecordedRequest::action() const {
  // A body that does not parse gives "" rather than an error, so calls() can run over every
  // recorded request.
  if (path != "/v1/rpc") return "";
  try {
    const Json object = json();
    if (object.is_object() && object.contains("action") && object["action"].is_string()) {
      return object["action"].get<std::string>();
    }
  } catch (const DecodingError&) {
  }
  return "";
}

void RequestLog::record(RecordedRequest request) {
  MutexLock lock(mutex_);
  requests_.push_back(std::move(request));
}

std::vector<RecordedRequest> RequestLog::all() const {
  MutexLock lock(mutex_);
  return requests_;
}

std::vector<RecordedRequest> RequestLog::calls(const std::string& action) const {
  MutexLock lock(mutex_);
  std::vector<RecordedRequest> matching;
  std::copy_if(requests_.begin(), requests_.end(), std::back_inserter(matching),
               [&](const RecordedRequest& request) { return request.action() == action; });
  return matching;
}

void RequestLog::clear() {
  MutexLock lock(mutex_);
  requests_.clear();
}

}  // namespace kessa::testing
