/*
 * Finds a folder's child name in another letter case from an index in memory. build() replaces one
 * folder's names and add() extends them, while follow() and raised() compare generations and drop
 * everything once a change went by unseen.
 */
#include "KessaCore/namespace/FoldedNames.h"

#include "platform/UnicodeText.h"

namespace kessa {

void FoldedNames::follow(std::int64_t generation) {
  if (generation_ != generation) forget();
}

void FoldedNames::build(const std::string& folder, const std::vector<std::string>& names,
                        std::int64_t generation) {
  follow(generation);
  if (folders_.size() >= kMostFolders) folders_.clear();
  Folder& kept = folders_[folder];
  kept.clear();
  for (const std::string& name : names) kept[UnicodeText::simpleCaseFolded(name)].insert(name);
  generation_ = generation;
}

void FoldedNames::add(const std::string& folder, const std::string& name) {
  const auto found = folders_.find(folder);
  if (found == folders_.end()) return;
  found->second[UnicodeText::simpleCaseFolded(name)].insert(name);
}

void FoldedNames::raised(std::int64_t generation) {
  // With names following 7, raised(8) carries them on; raised(9) means someone else made 8, whose
  // names are not here, so all are dropped.
  if (generation_ && *generation_ + 1 == generation) {
    generation_ = generation;
  } else {
    forget();
  }
}

std::optional<std::string> FoldedNames::match(const std::string& folder,
                                              std::string_view name) const {
  const auto kept = folders_.find(folder);
  if (kept == folders_.end()) return std::nullopt;
  const auto names = kept->second.find(UnicodeText::simpleCaseFolded(name));
  if (names == kept->second.end() || names->second.empty()) return std::nullopt;
  return *names->second.begin();
}

}  // namespace kessa
