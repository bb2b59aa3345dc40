// Start-up and quit of the model, and the browser sign-in.
#include <string_view>

#include "KessaCore/records/KessaFailure.h"
#include "VarnexKessa/model/FailureText.h"
#include "VarnexKessa/model/KessaModel.h"
#include "VarnexKessa/mount/ExtensionStatus.h"
#include "platform/Cancelled.h"
#include "platform/Json.h"
#include "platform/PrivateFiles.h"

namespace varnex {

namespace fs = std::filesystem;
using kessa::KessaFailure;

namespace {

constexpr std::string_view kBlanks = " \t\n\r\v\f";

// Cuts blanks at both ends and keeps inner ones: in " ab c\n" the first kept index is 1 and the
// last 4, so substr(1, 4) gives "ab c". Text of blanks alone must return early, as substr from
// npos throws.
std::string trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

// The serialised text is thrown away: only whether dump() throws on the bytes counts.
bool validUtf8(const std::string& text) {
  try {
    (void)kessa::Json(text).dump();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// The token file's text: a regular file of the user, at most kMaximumTokenFile bytes, valid
// UTF-8 (opened without blocking, so a FIFO is refused at once). None when any of that fails.
std::optional<std::string> readTokenFile(const fs::path& file) {
  try {
    const kessa::Bytes bytes = kessa::PrivateFiles().read(file, KessaModel::kMaximumTokenFile,
                                                          kessa::PrivateFiles::Check::owned);
    std::string text(bytes.begin(), bytes.end());
    if (!validUtf8(text)) return std::nullopt;
    return text;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

std::optional<std::string> KessaModel::savedEndpoint() const {
  return services_.settings.get<std::string>(kEndpointKey);
}

std::string KessaModel::configuredEndpoint() const {
  return savedEndpoint().value_or(bundledEndpoint().value_or(kHostedEndpoint));
}

// Differs from configuredEndpoint(), which the browser sign-in uses: only start-up heeds the
// environment variable and the development default, so the two can name different services in one
// run.
std::string KessaModel::startupEndpoint() const {
  if (auto given = services_.environment(kEndpointVariable)) return *given;
  return savedEndpoint().value_or(
      bundledEndpoint().value_or(KESSA_LOOPBACK_DEFAULT ? kDevelopmentEndpoint : kHostedEndpoint));
}

MainTask KessaModel::refreshMountReadiness() {
  auto readiness = offMain([info = services_.appInfo, helpers = helperFolder()](std::stop_token) {
    return ExtensionStatus::check(MountSystem::usesNativeHelpers(info, helpers),
                                  FileSystemModules::none());
  });
  const ExtensionStatus status = co_await readiness;
  catalog.mountAvailable.set(status.enabled);
  catalog.extensionMessage.set(status.message);
}

MainTask KessaModel::bootstrap() {
  // Awaited before connecting: mountAvailable starts out false, and setupRequired would ask for
  // set-up as soon as a client appeared if the check had not yet settled it.
  auto readiness = join(refreshMountReadiness());
  co_await readiness;

  const std::string endpoint = startupEndpoint();
  std::optional<Credentials::Connection> chosen;
  bool persist = true;
  bool fromMount = false;
  // The token file comes before stored credentials. One that cannot be read falls through to them,
  // but an empty one still counts as chosen and ends start-up at the empty-token check below.
  if (const std::optional<std::string> file = services_.environment(kTokenFileVariable)) {
    auto read = offMain([file = fs::path(*file)](std::stop_token) { return readTokenFile(file); });
    if (std::optional<std::string> token = co_await read) {
      chosen = Credentials::Connection{*token, std::nullopt};
      persist = false;
    }
  }
  if (!chosen) {
    std::optional<std::string> unreadable;
    try {
      auto load = offMain([&store = services_.credentials, endpoint](std::stop_token) {
        return Credentials(store).load(endpoint);
      });
      chosen = co_await load;
    } catch (const std::exception& failure) {
      unreadable = failureText(failure);
    }
    // A store that fails is not the same as one that holds nothing: the failure is shown and
    // start-up ends, without trying the credential of an existing mount.
    if (unreadable) {
      surfaces.error.set("Could not read the saved connection: " + *unreadable);
      co_return;
    }
  }
  if (!chosen) {
    chosen = existingMountedCredential(endpoint);
    if (!chosen) co_return;
    fromMount = true;
  }
  if (chosen->token.empty()) co_return;

  auto connecting =
      join(connect(endpoint, trimmed(chosen->token), persist, chosen->journalBinding));
  co_await connecting;
  // A finished connect() alone does not prove success, so the client is checked too. Set-up is
  // completed only for a credential taken from a mount, with a drive mounted now.
  if (fromMount && session.client.get() && catalog.hasMountedDrive()) completeSetup();
}

// The order matters: both tasks are asked to stop first, so they wind down while the import queue
// pauses, and their ends are awaited before the mounts are remembered and the poller is cancelled.
// closingConnection stays true throughout and is lowered on either way out.
MainTask KessaModel::prepareForQuit() {
  session.closingConnection = true;
  if (exportTask_ && !exportTask_->done()) exportTask_->cancel();
  if (recoveryTask_ && !recoveryTask_->done()) recoveryTask_->cancel();
  try {
    kessa::ImportQueue& imports = services_.imports;
    auto pause = offMain([&imports](std::stop_token stop) { imports.prepareForQuit(stop); });
    co_await pause;
  } catch (...) {
    // A failed pause gives up the quit: the poller is left alone and no mounts are remembered,
    // though the export and recovery tasks stay cancelled.
    session.closingConnection = false;
    throw;
  }
  if (exportTask_) {
    auto ended = awaitEnd(*exportTask_);
    co_await ended;
  }
  if (recoveryTask_) {
    auto recovered = awaitEnd(*recoveryTask_);
    co_await recovered;
  }
  rememberMounts();
  if (poller_) poller_->cancel();
  session.closingConnection = false;
}

void KessaModel::signIn() {
  // signingIn guards signInTask_: emplace below destroys the task held before, which must not be
  // one still running. A client whose session needs a new sign-in does not block one.
  if (session.signingIn.get()) return;
  if (session.client.get() && !session.needsSignIn.get()) return;
  session.signingIn.set(true);
  surfaces.error.set(std::nullopt);
  signInTask_.emplace(signInTask());
  signInTask_->start(services_.executor, services_.workers);
}

void KessaModel::cancelSignIn() {
  if (!session.signingIn.get()) return;
  if (signInTask_) signInTask_->cancel();
  // Ends the wait for the browser with Cancelled, which signInTask() swallows. The flag is left
  // for that task to clear, so no new sign-in starts before it winds down.
  services_.browserSignIn.finish(std::make_exception_ptr(kessa::Cancelled()));
}

// Signs in through the browser, asks the service for the account's journal binding with the new
// token, then connects with both. A filled binding marks success: each failure before it leaves it
// empty and ends at the check after the handlers.
MainTask KessaModel::signInTask() {
  std::optional<std::string> shown;
  std::optional<BrowserAccount> account;
  std::optional<kessa::JournalAccountBinding> binding;
  std::string service;
  try {
    service = kessa::KessaClient::validatedURL(configuredEndpoint());
    std::optional<BrowserSignIn::Outcome> outcome;
    auto browser = join(services_.browserSignIn.signIn(
        service, [&outcome](BrowserSignIn::Outcome done) { outcome = std::move(done); }));
    co_await browser;
    if (!outcome) throw kessa::Cancelled();
    if (auto* failure = std::get_if<std::exception_ptr>(&*outcome))
      std::rethrow_exception(*failure);
    account = std::get<BrowserAccount>(*outcome);
    // A client of its own, kept for this one request: no metrics, policy or cache.
    auto session = offMain([service, token = account->token](std::stop_token stop) {
      return kessa::KessaClient(service, token, std::nullopt, std::nullopt, std::nullopt)
          .accountSession(stop);
    });
    binding = (co_await session).journalBinding;
    if (!binding) throw KessaFailure(KessaFailure::kUnavailable, kUnverifiedAccount);
  } catch (const kessa::Cancelled&) {
  } catch (const std::exception& failure) {
    shown = failureText(failure);
  }
  // A failure that arrives after a requested stop is not shown, whatever its type. Asked here
  // because a handler cannot contain co_await.
  const bool stopped = co_await stopRequested();
  if (!binding) {
    if (shown && !stopped) surfaces.error.set(shown);
    session.signingIn.set(false);
    co_return;
  }
  // When a session needs a new sign-in its old client may still be set, so a non-null client
  // proves nothing. Holding the old one also keeps its address from being reused, which makes the
  // comparison below reliable.
  const std::shared_ptr<kessa::KessaClient> before = session.client.get();
  auto connecting = join(connect(service, account->token, true, binding));
  co_await connecting;
  if (session.client.get() && session.client.get() != before) {
    session.accountEmail.set(account->email);
    if (didSignIn) didSignIn();
  }
  session.signingIn.set(false);
}

}  // namespace varnex
