#include "platform/MountTable.h"

#include <sys/sysmacros.h>

#include <charconv>

namespace kessa {
namespace {

std::vector<std::string_view> fieldsOf(std::string_view line) {
  std::vector<std::string_view> fields;
  while (!line.empty()) {
    const std::size_t cut = line.find(' ');
    if (cut != 0) fields.push_back(line.substr(0, cut));
    if (cut == std::string_view::npos) break;
    line.remove_prefix(cut + 1);
  }
  return fields;
}

// Hands `put` the bytes of `field` with its octal escapes ("\040" for a blank) turned back.
template <typename Put>
void decode(std::string_view field, Put&& put) {
  for (std::size_t index = 0; index < field.size(); ++index) {
    if (field[index] == '\\' && index + 3 < field.size()) {
      const std::string_view digits = field.substr(index + 1, 3);
      unsigned value = 0;
      const auto [end, error] = std::from_chars(digits.data(), digits.data() + 3, value, 8);
      if (error == std::errc() && end == digits.data() + 3 && value < 256) {
        put(static_cast<char>(value));
        index += 3;
        continue;
      }
    }
    put(field[index]);
  }
}

std::string unescaped(std::string_view field) {
  std::string text;
  text.reserve(field.size());
  decode(field, [&text](char c) { text += c; });
  return text;
}

// Whether `field` decodes to `wanted`, without building the decoded text.
bool decodesTo(std::string_view field, std::string_view wanted) {
  // An escape only shortens a field.
  if (field.size() < wanted.size()) return false;
  std::size_t at = 0;
  bool same = true;
  decode(field, [&](char c) {
    same = same && at < wanted.size() && wanted[at] == c;
    ++at;
  });
  return same && at == wanted.size();
}

// The field `wanted` (from 0) of `line`, fields split as fieldsOf() splits them; none when the
// line has fewer.
std::optional<std::string_view> fieldAt(std::string_view line, std::size_t wanted) {
  std::size_t index = 0;
  while (!line.empty()) {
    const std::size_t cut = line.find(' ');
    if (cut != 0) {
      if (index == wanted) return line.substr(0, cut);
      ++index;
    }
    if (cut == std::string_view::npos) break;
    line.remove_prefix(cut + 1);
  }
  return std::nullopt;
}

std::optional<std::uint32_t> number(std::string_view text) {
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The entry of one line of the table; none when the line does not have the table's form.
std::optional<MountTable::Entry> entryOf(std::string_view line) {
  const std::vector<std::string_view> fields = fieldsOf(line);
  // Six fixed fields, any number of optional ones, the separator, then type and source.
  std::size_t separator = 6;
  while (separator < fields.size() && fields[separator] != "-") ++separator;
  if (separator + 2 >= fields.size()) return std::nullopt;
  const std::string_view device = fields[2];
  const std::size_t colon = device.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::optional<std::uint32_t> major = number(device.substr(0, colon));
  const std::optional<std::uint32_t> minor = number(device.substr(colon + 1));
  if (!major || !minor) return std::nullopt;
  return MountTable::Entry{*major,
                           *minor,
                           unescaped(fields[4]),
                           unescaped(fields[separator + 1]),
                           unescaped(fields[separator + 2]),
                           separator + 3 < fields.size() ? unescaped(fields[separator + 3]) : ""};
}

// The next line of `text`, taken off its front.
std::string_view nextLine(std::string_view& text) {
  const std::size_t cut = text.find('\n');
  const std::string_view line = text.substr(0, cut);
  text.remove_prefix(cut == std::string_view::npos ? text.size() : cut + 1);
  return line;
}

}  // namespace

std::vector<MountTable::Entry> MountTable::parse(std::string_view text) {
  std::vector<Entry> entries;
  while (!text.empty()) {
    if (std::optional<Entry> entry = entryOf(nextLine(text))) entries.push_back(std::move(*entry));
  }
  return entries;
}

std::optional<MountTable::Entry> MountTable::entryAt(std::string_view text,
                                                     std::string_view mountPoint) {
  while (!text.empty()) {
    const std::string_view line = nextLine(text);
    const std::optional<std::string_view> field = fieldAt(line, 4);
    if (!field || !decodesTo(*field, mountPoint)) continue;
    if (std::optional<Entry> entry = entryOf(line)) return entry;
  }
  return std::nullopt;
}

std::optional<MountTable::Entry> MountTable::find(const std::vector<Entry>& entries,
                                                  std::uint64_t device) {
  std::optional<Entry> found;
  for (const Entry& entry : entries) {
    if (entry.major == ::major(device) && entry.minor == ::minor(device)) found = entry;
  }
  return found;
}

}  // namespace kessa
