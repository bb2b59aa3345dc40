/*
 * Runs one HTTP exchange at a time on the calling thread through libcurl. perform() builds an easy
 * handle, attaches it to the thread's multi handle and alternates between driving the transfer and
 * waiting for activity. Meanwhile callbacks fill a shared Exchange with headers, body and
 * progress. Connections, DNS results and TLS sessions sit in a share handle that the client's
 * exchanges use across threads under its locks. Stop requests, silence and observer failures end
 * the loop early, and libcurl's result codes become TransportError kinds.
 */
#include "platform/HttpClient.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <exception>
#include <limits>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "platform/Cancelled.h"
#include "platform/HttpStatus.h"
#include "platform/TransportError.h"

namespace kessa {

namespace {

// One mutex per kind of data the share handle guards.
struct ShareLocks {
  // Indexed by the curl_lock_data value that libcurl passes to the lock callbacks.
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
};

}  // namespace

// The share handle keeps a pointer to `locks`, so a Share must stay at one address while its
// handle lives.
struct HttpClient::Share {
  CURLSH* handle = nullptr;
  ShareLocks locks;
};

namespace {

using Instant = std::chrono::steady_clock::time_point;

// The longest wait for socket activity; a stop request wakes the wait at once.
constexpr std::chrono::milliseconds kLongestPoll(1000);

// Each client runs this before it makes its share handle; clients built at the same time wait for
// the one initialization.
void initializeCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The access argument is ignored: shared and exclusive requests both take the mutex exclusively,
// so unlocking needs no record of which it was.
void lockShare(CURL*, curl_lock_data data, curl_lock_access, void* user) {
  static_cast<ShareLocks*>(user)->locks[data].lock();
}

void unlockShare(CURL*, curl_lock_data data, void* user) {
  static_cast<ShareLocks*>(user)->locks[data].unlock();
}

// `osErrno` matters only for a failed connect, where it separates a machine without a network from
// a host that does not accept. Codes not listed become `other`.
TransportError::Kind kindOf(CURLcode code, long osErrno) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return TransportError::Kind::timedOut;
    case CURLE_COULDNT_RESOLVE_HOST:
      return TransportError::Kind::cannotFindHost;
    case CURLE_COULDNT_RESOLVE_PROXY:
      return TransportError::Kind::dnsLookupFailed;
    case CURLE_COULDNT_CONNECT:
      if (osErrno == ENETUNREACH || osErrno == ENETDOWN) {
        return TransportError::Kind::notConnectedToInternet;
      }
      return TransportError::Kind::cannotConnectToHost;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2_STREAM:
      return TransportError::Kind::networkConnectionLost;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return TransportError::Kind::secureConnectionFailed;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_HTTP2:
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_TOO_MANY_REDIRECTS:
      return TransportError::Kind::badServerResponse;
    default:
      return TransportError::Kind::other;
  }
}

// What the callbacks of one exchange share with perform().
struct Exchange {
  Exchange(const HttpRequest& request, const HttpClient::BodySentObserver& onBodySent,
           const std::stop_token& stop, CURL* easy)
      : request(request), onBodySent(onBodySent), stop(stop), easy(easy) {}

  // References to perform()'s own arguments, so an Exchange must not outlive that call.
  const HttpRequest& request;
  const HttpClient::BodySentObserver& onBodySent;
  const std::stop_token& stop;
  CURL* easy;
  HttpResponse response;
  // Tells a body stopped on purpose at the limit from a real write failure, as libcurl reports
  // both as CURLE_WRITE_ERROR.
  bool bodyCutOff = false;
  curl_off_t uploaded = 0;
  curl_off_t downloaded = 0;
  // When a byte last moved either way; the idle time-out counts from here.
  Instant lastActivity = std::chrono::steady_clock::now();
  // Holds what the observer threw until perform() is back outside libcurl and can throw it again.
  std::exception_ptr observerFailure;
};

// Takes one piece of the body. Returning a count other than the one offered makes libcurl end the
// transfer, which is how an oversized body is stopped.
std::size_t receiveBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  const std::size_t bytes = size * count;
  long status = 0;
  curl_easy_getinfo(exchange.easy, CURLINFO_RESPONSE_CODE, &status);
  // A failure reply has its own limit, whatever the request allows. Capping at the maximum less
  // one keeps `limit + 1` from wrapping to 0.
  const std::size_t limit =
      std::min(HttpStatus::succeeded(status) ? exchange.request.maximumBodyBytes
                                             : HttpResponse::kMaximumFailureBodyBytes,
               std::numeric_limits<std::size_t>::max() - 1);
  Bytes& body = exchange.response.body;
  if (body.empty()) {
    // One allocation for a reply that announces its length, within the limit.
    curl_off_t announced = -1;
    curl_easy_getinfo(exchange.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    if (announced > 0) {
      // The announced length is the server's word, so it reserves no more than the limit lets in.
      body.reserve(std::min(static_cast<std::size_t>(announced), limit + 1));
    }
  }
  // The subtraction cannot wrap: a body that went past the limit has already ended the transfer.
  if (bytes <= limit - body.size()) {
    body.insert(body.end(), data, data + bytes);
    return bytes;
  }
  // Keep one byte past the limit so the caller sees that more came, and stop receiving.
  body.insert(body.end(), data, data + (limit + 1 - body.size()));
  // With a limit of 10, 8 bytes held and 5 arriving, 3 are added: the body ends at 11, one past
  // the limit.
  exchange.bodyCutOff = true;
  return 0;
}

std::string_view trimmed(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// libcurl calls this once per header line. The blank line that ends the headers has no colon and
// is passed over; a repeated name gets an entry of its own.
std::size_t receiveHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  exchange.lastActivity = std::chrono::steady_clock::now();
  const std::string_view line = trimmed(std::string_view(data, size * count));
  if (line.starts_with("HTTP/")) {
    // A new status line (after an interim 1xx reply) starts the headers again.
    exchange.response.headers.clear();
  } else if (const std::size_t colon = line.find(':'); colon != std::string_view::npos) {
    // Split at the first colon, so a value such as "10:30" stays whole.
    exchange.response.headers.emplace_back(std::string(trimmed(line.substr(0, colon))),
                                           std::string(trimmed(line.substr(colon + 1))));
  }
  return size * count;
}

// libcurl passes running totals and calls this even when nothing has moved, so only growth resets
// the idle clock. A result other than 0 ends the exchange with CURLE_ABORTED_BY_CALLBACK.
int reportProgress(void* user, curl_off_t, curl_off_t downloadedNow, curl_off_t,
                   curl_off_t uploadedNow) {
  auto& exchange = *static_cast<Exchange*>(user);
  if (exchange.stop.stop_requested()) return 1;
  if (downloadedNow > exchange.downloaded) {
    exchange.downloaded = downloadedNow;
    exchange.lastActivity = std::chrono::steady_clock::now();
  }
  if (uploadedNow > exchange.uploaded) {
    exchange.lastActivity = std::chrono::steady_clock::now();
    // The observer gets the step and the total: after 1000 bytes, a new total of 1500 reports 500
    // and 1500.
    const curl_off_t bytes = uploadedNow - exchange.uploaded;
    exchange.uploaded = uploadedNow;
    if (exchange.onBodySent) {
      // An exception must not cross libcurl's C frames: keep it and end the exchange.
      try {
        exchange.onBodySent(bytes, uploadedNow);
      } catch (...) {
        exchange.observerFailure = std::current_exception();
        return 1;
      }
    }
  }
  return 0;
}

// Rounds up and keeps at least 1, because libcurl reads a time-out of 0 as its default or as no
// limit: 0.0004 s gives 1 ms. The upper bound fits a 32-bit long.
long milliseconds(double seconds) {
  return static_cast<long>(std::clamp(std::ceil(seconds * 1000), 1.0, 2e9));
}

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// The multi handle that runs this thread's exchanges, one at a time: made at the first exchange,
// freed when the thread ends.
CURLM* threadMulti() {
  // Kept across exchanges and shared by all clients used on this thread, so it must hold no easy
  // handle between exchanges; Attachment sees to that.
  thread_local std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
  return multi.get();
}

// Holds the easy handle inside its multi handle for one exchange and takes it out again.
class Attachment {
 public:
  Attachment(CURLM* multi, CURL* easy) : multi_(multi), easy_(easy) {
    // When this throws, the destructor does not run, so a handle that was not added is not
    // removed.
    if (curl_multi_add_handle(multi_, easy_) != CURLM_OK) {
      throw TransportError(TransportError::Kind::other, "The request could not be started.");
    }
  }
  ~Attachment() { curl_multi_remove_handle(multi_, easy_); }
  // A copy would take the same easy handle out twice.
  Attachment(const Attachment&) = delete;
  Attachment& operator=(const Attachment&) = delete;

 private:
  CURLM* multi_;
  CURL* easy_;
};

// Sets up one transfer. libcurl keeps the pointers to `exchange`, `headers`, `errorText` and the
// request's body without copying what they point at, so these must last until the transfer is
// over.
void configure(CURL* easy, Exchange& exchange, curl_slist* headers, const HttpTimeouts& timeouts,
               const std::string& certificateAuthorities, CURLSH* share, char* errorText) {
  const HttpRequest& request = exchange.request;
  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(easy, CURLOPT_SHARE, share);
  // Keeps libcurl from using signals for its time-outs, which would disturb a program with several
  // threads.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorText);
  // A redirect comes back to the caller as an ordinary reply with its 3xx status.
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  // The value 2 requires the certificate to match the host name.
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!certificateAuthorities.empty()) {
    curl_easy_setopt(easy, CURLOPT_CAINFO, certificateAuthorities.c_str());
    // Clears the default certificate folder, so that it does not add authorities to those of the
    // given file.
    curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
  }
  // A proxy cannot reach this machine's loopback service.
  curl_easy_setopt(easy, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1");
  // The idle limit also bounds connecting, a phase in which no body bytes move.
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, milliseconds(timeouts.idleSeconds));
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, milliseconds(timeouts.totalSeconds));

  if (request.method == "GET" && !request.body) {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  } else {
    // The body goes out from memory; a method other than POST keeps POST's body handling.
    static const Bytes kEmpty;
    // Either choice outlives this function, as it must: libcurl is handed the address of the
    // bytes.
    const Bytes& body = request.body ? *request.body : kEmpty;
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    // Given explicitly because a body may contain zero bytes; without a size libcurl would measure
    // it as a C string.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.data());
    if (request.method != "POST") {
      // Replaces just the method's name in the request line.
      curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
  }
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);

  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, receiveBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &exchange);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, receiveHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &exchange);
  // Progress calls are off by default. The idle clock for body bytes, the stop check during a
  // transfer and the body-sent observer depend on them.
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, reportProgress);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &exchange);
}

}  // namespace

HttpClient::HttpClient(HttpTimeouts timeouts, std::string certificateAuthorities)
    : timeouts_(timeouts),
      certificateAuthorities_(std::move(certificateAuthorities)),
      share_(std::make_unique<Share>()) {
  initializeCurlOnce();
  share_->handle = curl_share_init();
  curl_share_setopt(share_->handle, CURLSHOPT_LOCKFUNC, lockShare);
  curl_share_setopt(share_->handle, CURLSHOPT_UNLOCKFUNC, unlockShare);
  curl_share_setopt(share_->handle, CURLSHOPT_USERDATA, &share_->locks);
  // Sharing these lets an exchange reuse a connection that another thread's exchange opened,
  // although each thread has its own multi handle. The lock callbacks are set first.
  for (curl_lock_data data :
       {CURL_LOCK_DATA_CONNECT, CURL_LOCK_DATA_DNS, CURL_LOCK_DATA_SSL_SESSION}) {
    curl_share_setopt(share_->handle, CURLSHOPT_SHARE, data);
  }
}

// No exchange of this client may still be running: its easy handle uses the share, and libcurl
// does not free a share in use.
HttpClient::~HttpClient() { curl_share_cleanup(share_->handle); }

// Returns the reply whatever its HTTP status; exceptions stand for cancellation, transport
// failures and what the observer throws. The easy handle is declared before the attachment, so it
// is detached before it is freed.
HttpResponse HttpClient::perform(const HttpRequest& request, std::stop_token stop,
                                 const BodySentObserver& onBodySent) const {
  Cancelled::check(stop);
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  CURLM* multi = threadMulti();
  if (!easy || !multi) {
    throw TransportError(TransportError::Kind::other, "The HTTP client could not start.");
  }

  std::unique_ptr<curl_slist, ListDeleter> headers;
  auto addHeader = [&headers](const std::string& line) {
    // On failure the old list is untouched and still owned by `headers`, which frees it as the
    // exception leaves.
    curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
    if (!grown) throw std::bad_alloc();
    // Appending to a list that is not empty returns the same head, so reset() without this release
    // would free the list it is about to keep.
    static_cast<void>(headers.release());
    headers.reset(grown);
  };
  bool typed = false;
  for (const auto& [name, value] : request.headers) {
    addHeader(name + ": " + value);
    // Compares without regard to case, so "content-type" counts too.
    typed = typed || curl_strequal(name.c_str(), "Content-Type");
  }
  // Bodies go out at once instead of after a "100 Continue" round trip.
  addHeader("Expect:");
  // libcurl would label an untyped body as a form.
  if (!typed) addHeader("Content-Type:");

  // Made just before the transfer, because its construction starts the idle clock.
  Exchange exchange(request, onBodySent, stop, easy.get());
  char errorText[CURL_ERROR_SIZE] = {};
  configure(easy.get(), exchange, headers.get(), timeouts_, certificateAuthorities_, share_->handle,
            errorText);

  CURLcode result = CURLE_OK;
  {
    Attachment attachment(multi, easy.get());
    // Destroyed before the attachment and the handles: a wake-up never meets a freed handle.
    std::stop_callback wake(stop, [multi] { curl_multi_wakeup(multi); });
    const auto idleLimit = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::duration<double>(timeouts_.idleSeconds));
    for (;;) {
      int running = 0;
      // Does what can be done without blocking; the callbacks above run inside this call, on this
      // thread.
      if (curl_multi_perform(multi, &running) != CURLM_OK) {
        throw TransportError(TransportError::Kind::other, "The HTTP client failed.");
      }
      // Tested before the stop request, so an exchange that has just finished is not reported as
      // cancelled.
      if (running == 0) break;
      Cancelled::check(stop);
      // libcurl's own low-speed check averages over seconds of history; this counts silence.
      const auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::steady_clock::now() - exchange.lastActivity);
      if (idle >= idleLimit) {
        throw TransportError(TransportError::Kind::timedOut, "The server stopped answering.");
      }
      // With a limit of 30000 ms and 29800 ms of silence the wait is 201 ms. The extra millisecond
      // makes up for the truncation of `idle`, so the next pass does not fall just short of the
      // limit.
      const auto wait = std::min(kLongestPoll, idleLimit - idle + std::chrono::milliseconds(1));
      curl_multi_poll(multi, nullptr, 0, static_cast<int>(wait.count()), nullptr);
    }
    int queued = 0;
    // Read while the handle is still attached: removing it from the multi handle discards its
    // message.
    if (CURLMsg* message = curl_multi_info_read(multi, &queued);
        message && message->msg == CURLMSG_DONE) {
      result = message->data.result;
    }
  }

  // Comes first because an observer's failure also ends as CURLE_ABORTED_BY_CALLBACK, and its own
  // exception says more.
  if (exchange.observerFailure) std::rethrow_exception(exchange.observerFailure);
  // Throws when a stop request caused the abort; otherwise the code below reports the abort as a
  // transport error.
  if (result == CURLE_ABORTED_BY_CALLBACK) Cancelled::check(stop);
  // A body cut at the limit counts as a reply; the caller recognizes it by its one byte too many.
  if (result != CURLE_OK && !(result == CURLE_WRITE_ERROR && exchange.bodyCutOff)) {
    long osErrno = 0;
    curl_easy_getinfo(easy.get(), CURLINFO_OS_ERRNO, &osErrno);
    // libcurl does not fill the buffer for every failure; the general text for the code stands in
    // when it is empty.
    std::string detail = errorText[0] ? errorText : curl_easy_strerror(result);
    throw TransportError(kindOf(result, osErrno), detail);
  }
  curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &exchange.response.status);
  return std::move(exchange.response);
}

}  // namespace kessa
