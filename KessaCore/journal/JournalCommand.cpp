/*
 * Compares journal commands, finds the versions they rest on and stamps save dates. Equality runs
 * in two stages: fields() turns a case into a tuple of references, and sameFields() compares the
 * tuples member by member through the same() overload for each type. dependencies() builds on
 * versions(), so a new kind of version reference needs adding only there.
 */
#include "KessaCore/journal/JournalCommand.h"

#include <tuple>
#include <utility>

#include "platform/Overloaded.h"
#include "platform/UnicodeText.h"

namespace kessa {
namespace {

// A composed "é" and an "e" followed by a combining accent count as one text here, though their
// bytes differ.
bool same(const std::string& first, const std::string& second) {
  return UnicodeText::canonicallyEqual(first, second);
}
bool same(bool first, bool second) { return first == second; }
bool same(std::int64_t first, std::int64_t second) { return first == second; }
bool same(double first, double second) { return first == second; }
bool same(const JournalVersion& first, const JournalVersion& second) { return first == second; }

bool same(const std::map<std::string, std::string>& first,
          const std::map<std::string, std::string>& second) {
  if (first.size() != second.size()) return false;
  // std::map orders keys by their bytes, so equivalent keys can sit at different positions in the
  // two maps. Rebuilding both in NFC lines the entries up before the pairwise comparison.
  const auto canonical = [](const std::map<std::string, std::string>& map) {
    std::map<std::string, std::string> result;
    for (const auto& [key, value] : map)
      result.emplace(UnicodeText::nfc(key), UnicodeText::nfc(value));
    return result;
  };
  return canonical(first) == canonical(second);
}

// Must stay below the overloads above: for types such as double or std::map, the inner call finds
// only those declared before this template.
template <class T>
bool same(const std::optional<T>& first, const std::optional<T>& second) {
  if (first.has_value() != second.has_value()) return false;
  return !first || same(*first, *second);
}

// The tuples hold references, so the command must outlive them. A field left out of its tuple is
// silently ignored by operator==.
auto fields(const JournalCommand::Create& c) { return std::tie(c.path, c.directory, c.modified); }
auto fields(const JournalCommand::Clone& c) { return std::tie(c.path, c.sourceInode, c.version); }
auto fields(const JournalCommand::Write& c) {
  return std::tie(c.path, c.expected, c.offset, c.modified);
}
auto fields(const JournalCommand::Truncate& c) {
  return std::tie(c.path, c.expected, c.length, c.modified);
}
auto fields(const JournalCommand::Rename& c) {
  return std::tie(c.path, c.expected, c.destination, c.replacing);
}
auto fields(const JournalCommand::Delete& c) { return std::tie(c.path, c.expected); }
auto fields(const JournalCommand::Metadata& c) {
  return std::tie(c.path, c.expected, c.mode, c.xattrs);
}
auto fields(const JournalCommand::SetModified& c) { return std::tie(c.path, c.expected, c.value); }
auto fields(const JournalCommand::Restore& c) { return std::tie(c.path, c.expected, c.version); }

template <class Tuple, std::size_t... Index>
bool sameFields(const Tuple& first, const Tuple& second, std::index_sequence<Index...>) {
  // The fold stops at the first pair that differs.
  return (same(std::get<Index>(first), std::get<Index>(second)) && ...);
}

}  // namespace

const std::string& JournalCommand::path() const {
  return std::visit([](const auto& command) -> const std::string& { return command.path; },
                    operation_);
}

std::vector<JournalVersion> JournalCommand::versions() const {
  return std::visit(
      Overloaded{
          [](const Create&) { return std::vector<JournalVersion>{}; },
          [](const Clone&) { return std::vector<JournalVersion>{}; },
          [](const Rename& rename) {
            std::vector<JournalVersion> versions{rename.expected};
            if (rename.replacing) versions.push_back(*rename.replacing);
            return versions;
          },
          [](const auto& command) { return std::vector<JournalVersion>{command.expected}; },
      },
      operation_);
}

std::vector<Uuid> JournalCommand::dependencies() const {
  std::vector<Uuid> ids;
  for (const JournalVersion& version : versions()) {
    // Versions without a result id add nothing; equal ids are not merged, so a rename can list one
    // id twice.
    if (auto id = version.resultId()) ids.push_back(*id);
  }
  return ids;
}

JournalCommand JournalCommand::saved(double seconds) const {
  JournalCommand copy = *this;
  // The generic handler takes the other cases, including SetModified, whose date is the change
  // itself and not a save date.
  std::visit(Overloaded{
                 [seconds](Create& c) { c.modified = seconds; },
                 [seconds](Write& c) { c.modified = seconds; },
                 [seconds](Truncate& c) { c.modified = seconds; },
                 [](auto&) {},
             },
             copy.operation_);
  return copy;
}

bool operator==(const JournalCommand& first, const JournalCommand& second) {
  // Also guards the std::get below, which would throw if the second command held another case.
  if (first.operation_.index() != second.operation_.index()) return false;
  return std::visit(
      [&second](const auto& command) {
        using Case = std::decay_t<decltype(command)>;
        const auto mine = fields(command);
        const auto theirs = fields(std::get<Case>(second.operation_));
        return sameFields(mine, theirs,
                          std::make_index_sequence<std::tuple_size_v<decltype(mine)>>());
      },
      first.operation_);
}

}  // namespace kessa
