#include "VarnexKessa/app/updates/ReleaseArchive.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "KessaCore/records/KessaFailure.h"
#include "platform/Cancelled.h"

namespace varnex {
namespace {

struct ReaderDeleter {
  void operator()(archive* reader) const { archive_read_free(reader); }
};
struct WriterDeleter {
  void operator()(archive* writer) const { archive_write_free(writer); }
};

[[noreturn]] void refuse(const std::string& what) {
  throw kessa::KessaFailure(kessa::KessaFailure::kInvalidData,
                            "The update archive was refused: " + what + ".");
}

// The components of `path` split at "/", without empty ones and ".".
std::vector<std::string_view> componentsOf(std::string_view path) {
  std::vector<std::string_view> parts;
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    const std::string_view part = path.substr(0, slash);
    if (!part.empty() && part != ".") parts.push_back(part);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return parts;
}

// `name` as a relative path inside the folder: not absolute, no "..", not empty.
std::string checkedName(const char* name, const char* what) {
  if (!name || !*name) refuse(std::string("an entry has no ") + what);
  const std::string_view text(name);
  if (text.front() == '/') refuse("the entry \"" + std::string(text) + "\" is an absolute path");
  const std::vector<std::string_view> parts = componentsOf(text);
  if (parts.empty()) refuse("an entry names the archive's own folder");
  std::string joined;
  for (const std::string_view part : parts) {
    if (part == "..") refuse("the entry \"" + std::string(text) + "\" climbs out with \"..\"");
    if (!joined.empty()) joined += '/';
    joined += part;
  }
  return joined;
}

// Whether a link at `name` (inside the folder) to `target` stays inside the folder.
bool staysInside(const std::string& name, std::string_view target) {
  if (target.empty() || target.front() == '/') return false;
  std::vector<std::string_view> at = componentsOf(name);
  at.pop_back();  // the link's own folder
  for (const std::string_view part : componentsOf(target)) {
    if (part != "..") {
      at.push_back(part);
    } else if (at.empty()) {
      return false;
    } else {
      at.pop_back();
    }
  }
  return true;
}

void copyData(archive* reader, archive* writer, const std::string& name, std::stop_token stop) {
  for (;;) {
    kessa::Cancelled::check(stop);
    const void* block = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    const int got = archive_read_data_block(reader, &block, &size, &offset);
    if (got == ARCHIVE_EOF) return;
    if (got != ARCHIVE_OK) refuse("the entry \"" + name + "\" cannot be read");
    if (archive_write_data_block(writer, block, size, offset) != ARCHIVE_OK) {
      throw kessa::KessaFailure(
          kessa::KessaFailure::kNoSpace,
          "The update could not be unpacked: " + std::string(archive_error_string(writer)) + ".");
    }
  }
}

}  // namespace

void ReleaseArchive::unpack(const std::filesystem::path& file, const std::filesystem::path& folder,
                            std::stop_token stop) {
  const std::unique_ptr<archive, ReaderDeleter> reader(archive_read_new());
  const std::unique_ptr<archive, WriterDeleter> writer(archive_write_disk_new());
  if (!reader || !writer) throw std::bad_alloc();
  archive_read_support_filter_all(reader.get());
  archive_read_support_format_tar(reader.get());
  archive_read_support_format_gnutar(reader.get());
  // libarchive's own guards too: no write through a link, no ".."; modes but never owners (the
  // user installs for themselves). Names are checked above and written under the folder's
  // resolved path, in which libarchive then finds no link of the user's own.
  archive_write_disk_set_options(
      writer.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                        ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_NO_OVERWRITE);
  const std::filesystem::path root = std::filesystem::canonical(folder);
  if (archive_read_open_filename(reader.get(), file.c_str(), 1 << 16) != ARCHIVE_OK) {
    refuse("it is not an archive");
  }

  for (;;) {
    kessa::Cancelled::check(stop);
    archive_entry* entry = nullptr;
    const int got = archive_read_next_header(reader.get(), &entry);
    if (got == ARCHIVE_EOF) break;
    if (got != ARCHIVE_OK) refuse("it is damaged");

    const std::string name = checkedName(archive_entry_pathname(entry), "name");
    const mode_t mode = archive_entry_mode(entry);
    if (mode & (S_ISUID | S_ISGID)) refuse("the entry \"" + name + "\" sets a user or group id");
    const mode_t type = archive_entry_filetype(entry);
    if (const char* hardlink = archive_entry_hardlink(entry)) {
      const std::string target = checkedName(hardlink, "link target");
      archive_entry_set_hardlink(entry, (root / target).c_str());
    } else if (type == AE_IFLNK) {
      const char* target = archive_entry_symlink(entry);
      if (!target || !staysInside(name, target)) {
        refuse("the link \"" + name + "\" points outside the release");
      }
    } else if (type != AE_IFREG && type != AE_IFDIR) {
      refuse("the entry \"" + name + "\" is not a file, folder or link");
    }
    archive_entry_set_pathname(entry, (root / name).c_str());

    if (archive_write_header(writer.get(), entry) != ARCHIVE_OK) {
      refuse("the entry \"" + name + "\" cannot be written (" + archive_error_string(writer.get()) +
             ")");
    }
    if (archive_entry_size(entry) > 0) copyData(reader.get(), writer.get(), name, stop);
    if (archive_write_finish_entry(writer.get()) != ARCHIVE_OK) {
      refuse("the entry \"" + name + "\" cannot be finished (" +
             archive_error_string(writer.get()) + ")");
    }
  }
  if (archive_write_close(writer.get()) != ARCHIVE_OK) {
    refuse(std::string("it cannot be finished (") + archive_error_string(writer.get()) + ")");
  }
}

}  // namespace varnex
