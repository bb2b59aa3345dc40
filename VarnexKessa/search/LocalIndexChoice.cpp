/*
 * Tries the search service by constructing its index, whose constructor sends a test query, and
 * builds the folder walk only when that throws a KessaFailure.
 */
#include "VarnexKessa/search/LocalIndexChoice.h"

#include "KessaCore/records/KessaFailure.h"
#include "VarnexKessa/search/FolderWalkIndex.h"
#include "VarnexKessa/search/TrackerIndex.h"

namespace varnex {

std::unique_ptr<FileIndex> LocalIndexChoice::open(const std::filesystem::path& home,
                                                  const std::filesystem::path& mountRoot) {
  // Only a KessaFailure leads to the walk; a std::system_error, such as a failed eventfd, passes
  // to the caller.
  try {
    return std::make_unique<TrackerIndex>();
  } catch (const kessa::KessaFailure&) {
    // No desktop search here: the walk answers.
  }
  FolderWalkIndex::Options options;
  options.roots = {home};
  for (const auto& folder : FolderWalkIndex::applicationFolders(home)) {
    options.roots.push_back(folder);
  }
  options.excluded = {mountRoot};
  return std::make_unique<FolderWalkIndex>(std::move(options));
}

}  // namespace varnex
