#include "platform/FolderListing.h"

#include <system_error>

namespace kessa {

std::vector<std::filesystem::path> FolderListing::entries(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::directory_iterator iterator(folder, error);
  std::vector<std::filesystem::path> result;
  for (; !error && iterator != std::filesystem::directory_iterator(); iterator.increment(error)) {
    result.push_back(iterator->path());
  }
  if (error) throw std::system_error(error.value(), std::generic_category(), folder.string());
  return result;
}

}  // namespace kessa
