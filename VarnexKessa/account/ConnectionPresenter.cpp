/*
 * Works out the connection sheet's texts and whether it may connect, from the fields the user
 * edits and the model's facts. The check and the request trim the token in the same way, so a
 * request never carries an empty token.
 */
#include "VarnexKessa/account/ConnectionPresenter.h"

#include "VarnexKessa/app/LinuxTexts.h"

namespace varnex {
namespace {

// The length of the blank at the start (forward) or end of `text`, in bytes.
std::size_t blankAt(std::string_view text, bool atEnd) {
  // U+00A0 in UTF-8. It takes two bytes, so it is matched and counted as a whole: a no-break space
  // followed by a space gives 3.
  static constexpr std::string_view kNoBreakSpace = "\xC2\xA0";
  std::size_t length = 0;
  for (;;) {
    const std::string_view rest =
        atEnd ? text.substr(0, text.size() - length) : text.substr(length);
    // Text that is blank throughout ends here, with its full length.
    if (rest.empty()) return length;
    const char c = atEnd ? rest.back() : rest.front();
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
      ++length;
    } else if (atEnd ? rest.ends_with(kNoBreakSpace) : rest.starts_with(kNoBreakSpace)) {
      length += kNoBreakSpace.size();
    } else {
      return length;
    }
  }
}

}  // namespace

std::string ConnectionPresenter::initialEndpoint(const std::optional<std::string>& saved,
                                                 const std::optional<std::string>& bundled) {
  // Only absence falls through to the next source; a saved endpoint that is an empty string is
  // still used.
  if (saved) return *saved;
  if (bundled) return *bundled;
  return std::string(kDevelopmentEndpoint);
}

std::string ConnectionPresenter::trimmed(std::string_view text) {
  const std::size_t front = blankAt(text, false);
  // Without this return, blank text would be counted from both ends: for three spaces 3 - 3 - 3
  // wraps round, as the sizes are unsigned.
  if (front == text.size()) return {};
  const std::size_t back = blankAt(text, true);
  // For " ab\n" both ends count 1, which leaves 4 - 1 - 1 = 2 bytes, "ab".
  return std::string(text.substr(front, text.size() - front - back));
}

std::string ConnectionPresenter::connectTitle(const Facts& facts) const {
  return facts.busy ? "Connecting…" : "Connect";
}

bool ConnectionPresenter::canConnect(const Facts& facts) const {
  return !trimmed(token).empty() && !facts.busy && !facts.driveMounted;
}

std::optional<std::string> ConnectionPresenter::mountedHint(const Facts& facts) const {
  if (!facts.driveMounted) return std::nullopt;
  return std::string(kMountedHint);
}

std::optional<std::string> ConnectionPresenter::shortcutHint(const Facts& facts) const {
  if (!facts.shortcutUnavailable) return std::nullopt;
  return std::string(LinuxTexts::kShortcutTaken.onLinux);
}

std::string ConnectionPresenter::keyringSentence() {
  return std::string(LinuxTexts::kKeyringSentence.onLinux);
}

std::optional<ConnectionPresenter::Request> ConnectionPresenter::connect(const Facts& facts) const {
  if (!canConnect(facts)) return std::nullopt;
  // The endpoint goes as typed; only the token is trimmed.
  return Request{.endpoint = endpoint, .token = trimmed(token)};
}

}  // namespace varnex
