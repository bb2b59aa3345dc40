// The baseline of uploads: plain libcurl PUTs of "v1/content" to the service double, each a new
// file with its own idempotency key, on one easy handle reused from PUT to PUT (a kept
// connection), keeping nothing of the reply but whether it was an entry. One thread.
#pragma once

#include <curl/curl.h>

#include <string>

#include "platform/Bytes.h"
#include "platform/Uuid.h"

namespace kessa {

class PlainContentPuts {
 public:
  // PUTs to `endpoint` (the service's address, without "/v1/content") with `token`.
  PlainContentPuts(std::string endpoint, const std::string& token)
      : contentURL_(std::move(endpoint) + "/v1/content"),
        authorization_("Authorization: Bearer " + token),
        easy_(curl_easy_init()) {
    curl_easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, "PUT");
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, &reply_);
    curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
  }
  ~PlainContentPuts() { curl_easy_cleanup(easy_); }
  PlainContentPuts(const PlainContentPuts&) = delete;
  PlainContentPuts& operator=(const PlainContentPuts&) = delete;

  // PUTs `payload` as the new file `path` of `drive`; whether the service answered 200 with an
  // entry.
  bool put(const std::string& drive, const std::string& path, ByteView payload) {
    curl_slist* headers = curl_slist_append(nullptr, authorization_.c_str());
    headers = curl_slist_append(headers, "Content-Type: application/octet-stream");
    headers = curl_slist_append(headers, "Expect:");
    headers = curl_slist_append(headers, ("Idempotency-Key: " + Uuid::random().text()).c_str());
    char* escaped = curl_easy_escape(easy_, path.c_str(), static_cast<int>(path.size()));
    const std::string url = contentURL_ + "?drive=" + drive + "&expected=&offset=0&path=" + escaped;
    curl_free(escaped);
    curl_easy_setopt(easy_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(easy_, CURLOPT_POSTFIELDS, payload.data());
    curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE, static_cast<long>(payload.size()));
    reply_.clear();
    long status = 0;
    if (curl_easy_perform(easy_) == CURLE_OK) {
      curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
    }
    curl_slist_free_all(headers);
    return status == 200 && reply_.find("\"head\"") != std::string::npos;
  }

 private:
  static std::size_t collect(char* data, std::size_t size, std::size_t count, void* sink) {
    static_cast<std::string*>(sink)->append(data, size * count);
    return size * count;
  }

  const std::string contentURL_;
  const std::string authorization_;
  CURL* const easy_;
  std::string reply_;
};

}  // namespace kessa
