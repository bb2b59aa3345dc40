/*
 * Turns each entry into byte strings once, in the constructor, and then sorts positions in the
 * listing by comparing those strings. keys_ runs parallel to files_, so one index serves both.
 * When ICU cannot supply a collator or a normalizer, the plain UTF-8 text takes the key's place
 * and sorting still works.
 */
#include "VarnexKessa/browser/ListingOrder.h"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>
#include <string_view>

namespace varnex {

namespace {

enum class Key { name, type, date, size };

Key keyOf(const std::string& sort) {
  if (sort == ListingOrder::kType) return Key::type;
  if (sort == ListingOrder::kDateModified) return Key::date;
  if (sort == ListingOrder::kSize) return Key::size;
  return Key::name;
}

// Only the last dot counts: "a.tar.gz" gives "gz", ".profile" gives "profile", and "a." gives an
// empty text.
std::string extensionOf(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

// The collation key of `text`; a collator that could not be made compares the UTF-8 bytes.
std::string collationKey(const icu::Collator* collator, const std::string& text) {
  if (!collator) return text;
  const icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(text);
  std::string key(64, '\0');
  for (;;) {
    // getSortKey returns the length it needs, final NUL included, even when the buffer is too
    // small. A key of 90 bytes fails the first pass with 64, the buffer grows to 90, and the
    // second pass keeps 89. A length of 0 leaves an empty key.
    const std::int32_t length = collator->getSortKey(
        unicode, reinterpret_cast<uint8_t*>(key.data()), static_cast<std::int32_t>(key.size()));
    if (length <= static_cast<std::int32_t>(key.size())) {
      key.resize(length > 0 ? static_cast<std::size_t>(length) - 1 : 0);  // less the final NUL
      return key;
    }
    key.resize(static_cast<std::size_t>(length));
  }
}

std::unique_ptr<icu::Collator> userCollator() {
  // The C and POSIX locales become ICU's en_US_POSIX, which orders ASCII by code (every capital
  // before every small letter): a setting of no language at all, so the root order serves.
  icu::Locale locale = icu::Locale::getDefault();
  if (std::string_view(locale.getVariant()) == "POSIX") locale = icu::Locale::getRoot();
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(locale, status));
  if (U_FAILURE(status) || !collator) return nullptr;
  collator->setStrength(icu::Collator::SECONDARY);
  // With numeric collation "file2" comes before "file10".
  collator->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
  return U_FAILURE(status) ? nullptr : std::move(collator);
}

// Makes a composed "é" and an "e" with a combining accent the same bytes, so both spellings of a
// path compare equal. On failure the text is returned unchanged.
std::string normalized(const icu::Normalizer2* nfc, const std::string& text) {
  if (!nfc) return text;
  UErrorCode status = U_ZERO_ERROR;
  const icu::UnicodeString form = nfc->normalize(icu::UnicodeString::fromUTF8(text), status);
  if (U_FAILURE(status)) return text;
  std::string out;
  form.toUTF8String(out);
  return out;
}

}  // namespace

ListingOrder::ListingOrder(const std::vector<kessa::FileEntry>& files) : files_(files) {
  const std::unique_ptr<icu::Collator> collator = userCollator();
  UErrorCode status = U_ZERO_ERROR;
  // ICU owns this instance, so it is not deleted here, unlike the collator.
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) nfc = nullptr;
  keys_.reserve(files.size());
  for (const kessa::FileEntry& entry : files) {
    const std::string name = entry.name();
    keys_.push_back(Keys{collationKey(collator.get(), name),
                         collationKey(collator.get(), extensionOf(name)),
                         normalized(nfc, entry.path)});
  }
}

void ListingOrder::sort(std::vector<std::size_t>& indices, const std::string& sort, bool ascending,
                        bool foldersFirst) const {
  const Key key = keyOf(sort);
  const auto pathRule = [&](std::size_t a, std::size_t b) { return keys_[a].path < keys_[b].path; };
  // The direction flips only a real difference; ties go to the path, which ascends either way.
  const auto ordered = [&](int compared, std::size_t a, std::size_t b) {
    if (compared != 0) return ascending ? compared < 0 : compared > 0;
    return pathRule(a, b);
  };
  const auto nameRule = [&](std::size_t a, std::size_t b) {
    return ordered(keys_[a].name.compare(keys_[b].name), a, b);
  };
  std::stable_sort(indices.begin(), indices.end(), [&](std::size_t a, std::size_t b) {
    const kessa::FileEntry& left = files_[a];
    const kessa::FileEntry& right = files_[b];
    // Decided before the direction is looked at, so folders stay on top in a descending sort too.
    if (foldersFirst && left.isDirectory() != right.isDirectory()) return left.isDirectory();
    switch (key) {
      case Key::size:
        if (left.size != right.size)
          return ascending ? left.size < right.size : left.size > right.size;
        return nameRule(a, b);
      case Key::date:
        if (left.modified != right.modified) {
          return ascending ? left.modified < right.modified : left.modified > right.modified;
        }
        return nameRule(a, b);
      case Key::type:
        // Ties skip the name rule: "/a10.txt" comes before "/a2.txt" here, since their paths
        // compare byte by byte, although by name a2 comes first.
        return ordered(keys_[a].extension.compare(keys_[b].extension), a, b);
      case Key::name:
        break;
    }
    return nameRule(a, b);
  });
}

}  // namespace varnex
