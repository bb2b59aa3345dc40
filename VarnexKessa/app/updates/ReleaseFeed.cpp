// FeedUpdater::releaseSetup(): what the release program trusts, as its build wrote it into the
// install; and the key slots' form.
#include <string_view>

#include "VarnexKessa/app/DefaultPaths.h"
#include "VarnexKessa/app/updates/FeedSignature.h"
#include "VarnexKessa/app/updates/FeedUpdater.h"
#include "platform/HexDigits.h"

namespace varnex {

std::vector<kessa::Bytes> FeedUpdater::keysOf(std::string_view slots) {
  std::vector<kessa::Bytes> keys;
  std::string_view rest = slots;
  while (!rest.empty() && keys.size() < 2) {
    const std::size_t comma = rest.find(',');
    const std::string_view slot = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    if (slot.size() != 2 * FeedSignature::kPublicKeyBytes) continue;
    kessa::Bytes key;
    for (std::size_t i = 0; i < slot.size(); i += 2) {
      const int high = kessa::hexDigitValue(slot[i]);
      const int low = kessa::hexDigitValue(slot[i + 1]);
      if (high < 0 || low < 0) break;
      key.push_back(static_cast<std::uint8_t>(high * 16 + low));
    }
    if (key.size() == FeedSignature::kPublicKeyBytes) keys.push_back(std::move(key));
  }
  return keys;
}

FeedUpdaterSetup FeedUpdater::releaseSetup(const AppInfo& info, const InstallLayout& layout) {
  FeedUpdaterSetup setup;
  setup.feedUrl = info.updateFeed.value_or("");
  setup.publicKeys = keysOf(info.updatePublicKeys.value_or(""));
  // A file beside app.json only: the name never leads elsewhere.
  if (const std::optional<std::string>& authorities = info.updateAuthorities;
      authorities && !authorities->empty() && authorities->find('/') == std::string::npos &&
      *authorities != "." && *authorities != "..") {
    setup.certificateAuthorities = (layout.resources() / *authorities).string();
  }
  std::error_code error;
  setup.program = std::filesystem::read_symlink("/proc/self/exe", error);
  try {
    setup.installRoot = DefaultPaths::current().dataHome / "varnex-kessa" / "app";
  } catch (const std::exception&) {
    // No home: no install root, so start() reports the copy as not updatable here.
  }
  return setup;
}

}  // namespace varnex
