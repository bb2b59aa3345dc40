/*
 * Lists one folder in two ways: through the standard iterator into a vector, or through readdir
 * with a callback for each name. Either way a failure becomes a std::system_error that carries the
 * folder's path.
 */
#include "platform/FolderListing.h"

#include <dirent.h>

#include <cerrno>
#include <memory>
#include <system_error>

namespace kessa {

std::vector<std::filesystem::path> FolderListing::entries(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::directory_iterator iterator(folder, error);
  std::vector<std::filesystem::path> result;
  // A failure to open or to advance ends the loop through `error`, and the check after it throws,
  // so a partial listing is not returned.
  for (; !error && iterator != std::filesystem::directory_iterator(); iterator.increment(error)) {
    result.push_back(iterator->path());
  }
  if (error) throw std::system_error(error.value(), std::generic_category(), folder.string());
  return result;
}

void FolderListing::eachName(const std::filesystem::path& folder,
                             const std::function<void(std::string_view name)>& visit) {
  const std::unique_ptr<DIR, int (*)(DIR*)> directory(::opendir(folder.c_str()), ::closedir);
  if (!directory) throw std::system_error(errno, std::generic_category(), folder.string());
  for (;;) {
    // readdir returns null both at the end and on failure. Clearing errno before each call, after
    // whatever `visit` did to it, tells the two apart.
    errno = 0;
    const dirent* entry = ::readdir(directory.get());
    if (entry == nullptr) break;
    const std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    visit(name);
  }
  if (errno != 0) throw std::system_error(errno, std::generic_category(), folder.string());
}

}  // namespace kessa
