/*
 * Turns UTF-8 titles into ICU strings and answers two separate questions about them. Matching
 * strips accents and folds case before looking for the query, while ordering goes through a
 * collator that compares at primary strength and reads digit runs as numbers. The prefix test
 * stands between them: it lowers case but keeps accents. The collator and the transliterator are
 * made on a thread's first use and then reused by it.
 */
#include "VarnexKessa/launcher/LauncherText.h"

#include <unicode/coll.h>
#include <unicode/translit.h>
#include <unicode/unistr.h>

#include <memory>
#include <stdexcept>

namespace varnex {

namespace {

icu::UnicodeString unicode(std::string_view text) {
  return icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

// The user's locale; the C and POSIX locales, which state no language, read as ICU's root, whose
// order is the file manager's (ICU's en_US_POSIX would put every capital before "a").
icu::Locale userLocale() {
  const icu::Locale& locale = icu::Locale::getDefault();
  if (std::string_view(locale.getName()) == "en_US_POSIX") return icu::Locale::getRoot();
  return locale;
}

icu::Collator& collator() {
  // A throw in here leaves the variable uninitialized, so the thread's next call tries again.
  thread_local std::unique_ptr<icu::Collator> made = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> made(icu::Collator::createInstance(userLocale(), status));
    if (U_FAILURE(status) || !made) throw std::runtime_error("ICU's collator cannot be loaded.");
    made->setStrength(icu::Collator::PRIMARY);
    made->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
    if (U_FAILURE(status)) throw std::runtime_error("ICU's collator refused numeric order.");
    return made;
  }();
  return *made;
}

icu::Transliterator& accentRemover() {
  thread_local std::unique_ptr<icu::Transliterator> made = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Transliterator> made(icu::Transliterator::createInstance(
        "NFD; [:Nonspacing Mark:] Remove; NFC", UTRANS_FORWARD, status));
    if (U_FAILURE(status) || !made)
      throw std::runtime_error("ICU's transliterator cannot be loaded.");
    return made;
  }();
  return *made;
}

icu::UnicodeString foldedUnicode(std::string_view text) {
  icu::UnicodeString value = unicode(text);
  accentRemover().transliterate(value);
  // Folding goes further than lowering: "Straße" becomes "strasse", so a query of "STRASSE" finds
  // it.
  value.foldCase();
  return value;
}

}  // namespace

std::string LauncherText::folded(std::string_view text) {
  std::string out;
  foldedUnicode(text).toUTF8String(out);
  return out;
}

bool LauncherText::contains(std::string_view text, std::string_view query) {
  if (query.empty()) return true;
  return foldedUnicode(text).indexOf(foldedUnicode(query)) >= 0;
}

// Accents count here, unlike in contains(): "Été" holds "ete" but does not begin with it, though
// it does begin with "ÉT".
bool LauncherText::startsWithLowered(std::string_view text, std::string_view query) {
  const icu::Locale locale = userLocale();
  icu::UnicodeString lowered = unicode(text);
  lowered.toLower(locale);
  icu::UnicodeString prefix = unicode(query);
  prefix.toLower(locale);
  return lowered.startsWith(prefix);
}

int LauncherText::compare(std::string_view first, std::string_view second) {
  UErrorCode status = U_ZERO_ERROR;
  const UCollationResult result = collator().compareUTF8(
      icu::StringPiece(first.data(), static_cast<int32_t>(first.size())),
      icu::StringPiece(second.data(), static_cast<int32_t>(second.size())), status);
  // Without a collation result the plain byte order still gives a usable sign.
  if (U_FAILURE(status)) return first.compare(second);
  return result;
}

std::string LauncherText::sortKey(std::string_view text) {
  const icu::UnicodeString value = unicode(text);
  // 64 bytes is a first guess. A key needing 80 makes the loop grow the buffer to 80 and ask once
  // more, since a key that did not fit is incomplete.
  std::string key(64, '\0');
  for (;;) {
    // The length with its closing zero byte, whatever room was given.
    const int32_t length = collator().getSortKey(value, reinterpret_cast<uint8_t*>(key.data()),
                                                 static_cast<int32_t>(key.size()));
    if (length <= 0) return std::string(text);
    if (static_cast<std::size_t>(length) <= key.size()) {
      // The closing zero byte is dropped, so a reported length of 12 leaves 11 bytes.
      key.resize(static_cast<std::size_t>(length) - 1);
      return key;
    }
    key.resize(static_cast<std::size_t>(length));
  }
}

}  // namespace varnex
