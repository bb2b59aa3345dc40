/*
 * Streams a tar through two libarchive handles, a reader for the archive and a writer for the
 * disk, and checks each entry between them. An entry's name becomes a list of parts, its kind is
 * settled, and it goes into the ReleaseTree and is charged to the ByteBound before its header
 * reaches the writer. That order matters: a refusal must come while nothing of the entry is on
 * disk, and links are judged against the entries recorded before them. A failure leaves by
 * exception, with earlier entries still in the folder.
 */
#include "VarnexKessa/app/updates/ReleaseArchive.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "KessaCore/records/KessaFailure.h"
#include "VarnexKessa/app/updates/ReleaseTree.h"
#include "platform/Cancelled.h"

namespace varnex {
namespace {

// These two let unique_ptr free the libarchive handles on every way out, including the exceptions
// thrown halfway through an archive.
struct ReaderDeleter {
  void operator()(archive* reader) const { archive_read_free(reader); }
};
struct WriterDeleter {
  void operator()(archive* writer) const { archive_write_free(writer); }
};

// Ends the unpacking with `what` set into a sentence, so callers pass a clause without a final
// period. Being noreturn, it lets them go on without an else.
[[noreturn]] void refuse(const std::string& what) {
  throw kessa::KessaFailure(kessa::KessaFailure::kInvalidData,
                            "The update archive was refused: " + what + ".");
}

// `name` as a relative path inside the folder: not absolute, no "..", not empty.
ReleaseTree::Path checkedName(const char* name, const char* what) {
  // Serves entry names and hard link targets alike; `what` only tells the two apart in the
  // message.
  if (!name || !*name) refuse(std::string("an entry has no ") + what);
  std::string_view text(name);
  if (text.front() == '/') refuse("the entry \"" + std::string(text) + "\" is an absolute path");
  ReleaseTree::Path parts;
  for (std::string_view rest = text; !rest.empty();) {
    const std::size_t slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    // Any ".." is refused, even in "a/../b", which would stay inside, so later code can treat the
    // parts as a plain downward path.
    if (part == "..") refuse("the entry \"" + std::string(text) + "\" climbs out with \"..\"");
    // Empty and "." parts are dropped, so "./lib//a.so" gives {"lib", "a.so"} and "lib/" gives the
    // same parts as "lib". One entry cannot pass as two by its spelling.
    if (!part.empty() && part != ".") parts.emplace_back(part);
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  // Reached by names such as "./", whose parts are all dropped.
  if (parts.empty()) refuse("an entry names the archive's own folder");
  return parts;
}

// Spells checked parts in one form without a leading slash. That matters where it is appended to
// the root, as an absolute right-hand side would replace the root.
std::string joined(const ReleaseTree::Path& parts) {
  std::string text;
  for (const std::string& part : parts) {
    if (!text.empty()) text += '/';
    text += part;
  }
  return text;
}

// The bytes unpacked so far against the bound: the smaller of the largest release and the space
// free on the folder's file system when unpacking began.
class ByteBound {
 public:
  ByteBound(const std::filesystem::path& folder, std::int64_t maxBytes) : max_(maxBytes) {
    struct statvfs facts {};
    // When statvfs fails, free_ keeps its INT64_MAX and only max_ bounds the unpacking.
    if (::statvfs(folder.c_str(), &facts) == 0) {
      const auto free = static_cast<std::uint64_t>(facts.f_bavail) * facts.f_frsize;
      // Capped before the cast, since a larger unsigned count would turn negative and refuse
      // everything.
      free_ = static_cast<std::int64_t>(std::min<std::uint64_t>(free, INT64_MAX));
    }
  }

  // Counts `bytes` more of the entry `name`; throws when they pass the bound.
  void take(std::int64_t bytes, const std::string& name) {
    // Compared by subtraction because used_ + bytes could overflow, while used_ never exceeds
    // max_. With max_ 100 and used_ 70, 30 more bytes pass and 31 are refused.
    if (bytes < 0 || bytes > max_ - used_) {
      refuse("it unpacks to more than " + std::to_string(max_ >> 20) + " MiB at the entry \"" +
             name + "\"");
    }
    if (bytes > free_ - used_) {
      throw kessa::KessaFailure(kessa::KessaFailure::kNoSpace,
                                "The update could not be unpacked: it needs more space than is "
                                "free on the disk (at the entry \"" +
                                    name + "\").");
    }
    used_ += bytes;
  }

 private:
  const std::int64_t max_;
  std::int64_t free_ = INT64_MAX;
  std::int64_t used_ = 0;
};

// Copies the entry's data, counting what passes its declared size (`declared`, already counted).
void copyData(archive* reader, archive* writer, const std::string& name, std::int64_t declared,
              ByteBound& bound, std::stop_token stop) {
  // `end` is the furthest offset already paid for. With 100 declared, a block of 50 bytes at
  // offset 80 reaches 130, so 30 more are taken and `end` moves to 130; blocks below `end` cost
  // nothing.
  std::int64_t end = declared;
  for (;;) {
    // Asked for each block as well as each entry, so a large file does not hold up a cancellation.
    kessa::Cancelled::check(stop);
    const void* block = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    const int got = archive_read_data_block(reader, &block, &size, &offset);
    if (got == ARCHIVE_EOF) return;
    // The offset test also keeps the sum in `reach` below from overflowing. Even a warning from
    // libarchive counts as unreadable here.
    if (got != ARCHIVE_OK || offset < 0 || offset > INT64_MAX - static_cast<std::int64_t>(size)) {
      refuse("the entry \"" + name + "\" cannot be read");
    }
    if (const std::int64_t reach = offset + static_cast<std::int64_t>(size); reach > end) {
      // Charged before the block is written, so content beyond the bound never reaches the disk.
      bound.take(reach - end, name);
      end = reach;
    }
    if (archive_write_data_block(writer, block, size, offset) != ARCHIVE_OK) {
      throw kessa::KessaFailure(
          kessa::KessaFailure::kNoSpace,
          "The update could not be unpacked: " + std::string(archive_error_string(writer)) + ".");
    }
  }
}

// The shared body of both public functions, which differ only in bound, stop token and callback.
void unpackWith(const std::filesystem::path& file, const std::filesystem::path& folder,
                std::int64_t maxBytes, std::stop_token stop,
                const std::function<void()>& afterEach) {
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
  ReleaseTree tree;
  ByteBound bound(root, maxBytes);

  for (;;) {
    kessa::Cancelled::check(stop);
    archive_entry* entry = nullptr;
    const int got = archive_read_next_header(reader.get(), &entry);
    if (got == ARCHIVE_EOF) break;
    // Anything but a clean header ends the unpacking, libarchive's warnings included.
    if (got != ARCHIVE_OK) refuse("it is damaged");

    const ReleaseTree::Path parts = checkedName(archive_entry_pathname(entry), "name");
    const std::string name = joined(parts);
    const mode_t mode = archive_entry_mode(entry);
    // Tested before the kind is known, so it holds for folders and links too.
    if (mode & (S_ISUID | S_ISGID)) refuse("the entry \"" + name + "\" sets a user or group id");
    const mode_t type = archive_entry_filetype(entry);
    ReleaseTree::Kind kind = ReleaseTree::Kind::file;
    std::string target;
    if (const char* hardlink = archive_entry_hardlink(entry)) {
      // The target must already be in the tree, so a hard link that comes before its file is
      // refused. `kind` stays file, which lets a later hard link name this one in turn.
      const auto linked = tree.entry(checkedName(hardlink, "link target"));
      // Only a file: a second name of a symbolic link would read its target from elsewhere.
      if (!linked || linked->second != ReleaseTree::Kind::file) {
        refuse("the hard link \"" + name + "\" names no file of the release");
      }
      // The writer would take a relative target from the process's working directory, so it gets
      // the full path under the root.
      archive_entry_set_hardlink(entry, (root / joined(linked->first)).c_str());
    } else if (type == AE_IFLNK) {
      const char* linkTarget = archive_entry_symlink(entry);
      // A link's relative target starts at the folder holding the link: for "lib/a.so" that is
      // {"lib"}, for a top-level entry the empty path.
      const ReleaseTree::Path from(parts.begin(), parts.end() - 1);
      if (!linkTarget || !tree.resolve(from, linkTarget)) {
        refuse("the link \"" + name + "\" points outside the release");
      }
      kind = ReleaseTree::Kind::link;
      // Kept in the tree so that later links leading through this one can be followed.
      target = linkTarget;
    } else if (type == AE_IFDIR) {
      kind = ReleaseTree::Kind::folder;
    } else if (type != AE_IFREG) {
      refuse("the entry \"" + name + "\" is not a file, folder or link");
    }
    if (const auto refused = tree.add(parts, kind, target)) {
      refuse(*refused == ReleaseTree::Refusal::alreadyThere
                 ? "the entry \"" + name + "\" comes twice"
                 : "the entry \"" + name + "\" lies beneath a file or a link");
    }
    // A missing or negative size counts as 0.
    const std::int64_t declared = std::max<std::int64_t>(archive_entry_size(entry), 0);
    // Charging the declared size up front stops an oversized entry before its file is created.
    bound.take(declared, name);
    // From here the entry carries a full path, so the working directory plays no part in where it
    // lands.
    archive_entry_set_pathname(entry, (root / name).c_str());

    if (archive_write_header(writer.get(), entry) != ARCHIVE_OK) {
      refuse("the entry \"" + name + "\" cannot be written (" + archive_error_string(writer.get()) +
             ")");
    }
    if (archive_entry_size(entry) > 0) {
      copyData(reader.get(), writer.get(), name, declared, bound, stop);
    }
    if (archive_write_finish_entry(writer.get()) != ARCHIVE_OK) {
      refuse("the entry \"" + name + "\" cannot be finished (" +
             archive_error_string(writer.get()) + ")");
    }
    // unpack() passes an empty function, and calling that would throw.
    if (afterEach) afterEach();
  }
  // Closed by hand because libarchive puts off some folder modes and times until now, and the
  // deleter would drop an error.
  if (archive_write_close(writer.get()) != ARCHIVE_OK) {
    refuse(std::string("it cannot be finished (") + archive_error_string(writer.get()) + ")");
  }
}

}  // namespace

void ReleaseArchive::unpack(const std::filesystem::path& archive,
                            const std::filesystem::path& folder, std::stop_token stop) {
  unpackWith(archive, folder, kMaxUnpackedBytes, std::move(stop), {});
}

void ReleaseArchive::unpackForTesting(const std::filesystem::path& archive,
                                      const std::filesystem::path& folder, std::int64_t maxBytes,
                                      const std::function<void()>& afterEach) {
  // The default stop token never asks to stop.
  unpackWith(archive, folder, maxBytes, {}, afterEach);
}

}  // namespace varnex
