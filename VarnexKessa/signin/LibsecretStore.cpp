/*
 * Reads, writes and deletes secrets through libsecret's blocking calls, each under a time limit.
 * Every operation copies its arguments into terminated strings, starts a CallDeadline, makes the
 * call with that deadline's cancellable and hands the error to throwIfFailed. The deadline runs a
 * thread of its own for the length of the operation, because the calling thread is blocked and
 * can't time itself.
 */
#include "VarnexKessa/signin/LibsecretStore.h"

#include <libsecret/secret.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <stop_token>
#include <thread>

#include "KessaCore/records/KessaFailure.h"
#include "platform/Mutex.h"

namespace varnex {
namespace {

// The schema's name is not matched (SECRET_SCHEMA_DONT_MATCH_NAME), so items that other tools
// wrote with the same two attributes are found; stored in every item: never change.
const SecretSchema kSchema = {"com.varnex.kessa.Connection",
                              SECRET_SCHEMA_DONT_MATCH_NAME,
                              {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                               {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                               {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                              0,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr};

// Cancels the call's GCancellable when it has not returned after kLongestWait seconds.
class CallDeadline {
 public:
  // The thread starts in the body, once all members exist, since it uses the mutex, the condition
  // and the flag at once.
  CallDeadline() : cancellable_(g_cancellable_new()) {
    watcher_ = std::thread([this] {
      bool ended = false;
      {
        kessa::MutexLock lock(mutex_);
        // The predicate covers a call that ends before the thread begins to wait, as well as
        // spurious wakeups; the result is false only if the time ran out with done_ still unset.
        ended = lock.waitUntil(ended_, std::stop_token(),
                               std::chrono::steady_clock::now() +
                                   std::chrono::duration<double>(LibsecretStore::kLongestWait),
                               [this]() REQUIRES(mutex_) { return done_; });
      }
      // Outside the lock: the cancellable's handlers are the call's own.
      if (!ended) g_cancellable_cancel(cancellable_);
    });
  }
  // Ends the watch on every way out of an operation, exceptions included. The join must come
  // before the unref, as the watcher may be cancelling the cancellable at that moment.
  ~CallDeadline() {
    {
      kessa::MutexLock lock(mutex_);
      done_ = true;
    }
    ended_.notify_one();
    watcher_.join();
    g_object_unref(cancellable_);
  }
  // The watcher holds this object's address, so the object must stay where it was built.
  CallDeadline(const CallDeadline&) = delete;
  CallDeadline& operator=(const CallDeadline&) = delete;

  GCancellable* cancellable() const { return cancellable_; }

 private:
  GCancellable* cancellable_;
  kessa::Mutex mutex_;
  std::condition_variable_any ended_;
  bool done_ GUARDED_BY(mutex_) = false;
  std::thread watcher_;
};

// Throws the failure a call left in `error`, if any, with the Secret Service's text.
void throwIfFailed(GError* error, const CallDeadline& deadline) {
  if (!error) return;
  // Owns the error from here on, so it is freed although both paths below throw.
  std::unique_ptr<GError, decltype(&g_error_free)> owned(error, g_error_free);
  // A cancelled call reports an error as well; asking the cancellable picks the timeout text over
  // the library's own.
  if (g_cancellable_is_cancelled(deadline.cancellable()))
    throw kessa::KessaFailure(kessa::KessaFailure::kUnavailable,
                              "The keyring did not answer in time.");
  throw kessa::KessaFailure(kessa::KessaFailure::kUnavailable, error->message);
}

}  // namespace

std::optional<std::string> LibsecretStore::find(std::string_view service,
                                                std::string_view account) {
  // A string_view need not end in a null character, which the C calls below require.
  const std::string s(service), a(account);
  CallDeadline deadline;
  GError* error = nullptr;
  SecretValue* value =
      secret_password_lookup_binary_sync(&kSchema, deadline.cancellable(), &error, "service",
                                         s.c_str(), "account", a.c_str(), nullptr);
  throwIfFailed(error, deadline);
  // Null without an error means no such item, so this test has to follow throwIfFailed.
  if (!value) return std::nullopt;
  gsize length = 0;
  const gchar* bytes = secret_value_get(value, &length);
  // Copied by length, so null bytes within the secret survive, and before the unref, which may
  // free the bytes.
  std::string secret(bytes, length);
  secret_value_unref(value);
  return secret;
}

void LibsecretStore::store(std::string_view service, std::string_view account,
                           std::string_view label, std::string_view secret) {
  const std::string s(service), a(account), l(label);
  SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()),
                                        "application/octet-stream");
  CallDeadline deadline;
  GError* error = nullptr;
  secret_password_store_binary_sync(&kSchema, SECRET_COLLECTION_DEFAULT, l.c_str(), value,
                                    deadline.cancellable(), &error, "service", s.c_str(), "account",
                                    a.c_str(), nullptr);
  // Released before the error check, which may throw and would otherwise leak the value.
  secret_value_unref(value);
  throwIfFailed(error, deadline);
}

void LibsecretStore::remove(std::string_view service, std::string_view account) {
  const std::string s(service), a(account);
  CallDeadline deadline;
  GError* error = nullptr;
  // False without an error means there was nothing to remove, which is success.
  secret_password_clear_sync(&kSchema, deadline.cancellable(), &error, "service", s.c_str(),
                             "account", a.c_str(), nullptr);
  throwIfFailed(error, deadline);
}

}  // namespace varnex
