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

// A field with its octal escapes ("\040" for a blank) turned back into bytes.
std::string unescaped(std::string_view field) {
  std::string text;
  for (std::size_t index = 0; index < field.size(); ++index) {
    if (field[index] == '\\' && index + 3 < field.size()) {
      const std::string_view digits = field.substr(index + 1, 3);
      unsigned value = 0;
      const auto [end, error] = std::from_chars(digits.data(), digits.data() + 3, value, 8);
      if (error == std::errc() && end == digits.data() + 3 && value < 256) {
        text += static_cast<char>(value);
        index += 3;
        continue;
      }
    }
    text += field[index];
  }
  return text;
}

std::optional<std::uint32_t> number(std::string_view text) {
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::vector<MountTable::Entry> MountTable::parse(std::string_view text) {
  std::vector<Entry> entries;
  while (!text.empty()) {
    const std::size_t cut = text.find('\n');
    const std::vector<std::string_view> fields = fieldsOf(text.substr(0, cut));
    text.remove_prefix(cut == std::string_view::npos ? text.size() : cut + 1);
    // Six fixed fields, any number of optional ones, the separator, then type and source.
    std::size_t separator = 6;
    while (separator < fields.size() && fields[separator] != "-") ++separator;
    if (separator + 2 >= fields.size()) continue;
    const std::string_view device = fields[2];
    const std::size_t colon = device.find(':');
    if (colon == std::string_view::npos) continue;
    const std::optional<std::uint32_t> major = number(device.substr(0, colon));
    const std::optional<std::uint32_t> minor = number(device.substr(colon + 1));
    if (!major || !minor) continue;
    entries.push_back({*major, *minor, unescaped(fields[4]), unescaped(fields[separator + 1]),
                       unescaped(fields[separator + 2]),
                       separator + 3 < fields.size() ? unescaped(fields[separator + 3]) : ""});
  }
  return entries;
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
