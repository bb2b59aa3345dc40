#include "native-smb/fuse/FuseOperations.h"

#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>
#include <span>
#include <system_error>

#include "native-smb/interface/BasicInfoSetter.h"
#include "native-smb/interface/ChangesWithAttributes.h"
#include "native-smb/interface/FileStatter.h"
#include "native-smb/interface/HostTime.h"
#include "native-smb/interface/InPlaceReader.h"
#include "native-smb/interface/NameLimits.h"
#include "native-smb/interface/Opener.h"
#include "native-smb/interface/OptionRenamer.h"
#include "native-smb/interface/ServableName.h"
#include "native-smb/interface/StatLister.h"
#include "native-smb/interface/StreamFileSystem.h"
#include "native-smb/interface/WritableFile.h"
#include "platform/Json.h"

namespace fusefront {

struct FuseOperations::OpenFile {
  std::unique_ptr<served::File> file;
  served::WritableFile* writable = nullptr;  // the same object, when it can be changed
  served::InPlaceReader* inPlace = nullptr;  // the same object, when it shows its reads in place
  bool append = false;
  fuse_ino_t node = 0;
  // Written through this handle since its last sync.
  std::atomic<bool> written = false;
};

struct FuseOperations::Listing {
  struct Item {
    std::string name;
    served::Stat stat;
    bool complete = false;  // `stat` holds all attributes, not only the type
  };
  std::vector<Item> items;
  // Made before the listing was asked for: its attributes are learnt under it.
  KnownAttributes::Mark mark = 0;
};

namespace {

// The drive's space is the service's: the same fixed figures the SMB server reports.
constexpr fsblkcnt_t kTotalBlocks = 0x100000;  // 4 GiB in 4096-byte blocks
constexpr fsblkcnt_t kFreeBlocks = 0x80000;
constexpr const char* kUserAttributes = "user.";

[[noreturn]] void fail(int number, const char* what) {
  throw std::system_error(number, std::generic_category(), what);
}

// The POSIX number of `code`; none for an error of another kind or without a number.
std::optional<int> errnoOf(const std::error_code& code) {
  const bool posix =
      code.category() == std::generic_category() || code.category() == std::system_category();
  if (!posix || code.value() <= 0) return std::nullopt;
  return code.value();
}

FuseOperations& self(fuse_req_t request) {
  return *static_cast<FuseOperations*>(fuse_req_userdata(request));
}

// Runs `body`, which replies itself, and turns what it throws into the error reply.
template <class Body>
void answer(fuse_req_t request, Body&& body) {
  try {
    body();
  } catch (const std::system_error& failure) {
    const std::optional<int> number = errnoOf(failure.code());
    // An error of no POSIX kind says why only in the log, once for each reason.
    if (!number) self(request).logOnce(std::string("input/output error: ") + failure.what());
    fuse_reply_err(request, number.value_or(EIO));
  } catch (const kessa::EncodingError&) {
    fuse_reply_err(request, EILSEQ);  // a name that is not UTF-8
  } catch (const std::exception& failure) {
    // No POSIX error says why, so the log does, once for each reason.
    self(request).logOnce(std::string("input/output error: ") + failure.what());
    fuse_reply_err(request, EIO);
  }
}

bool missing(const std::system_error& failure) {
  return failure.code() == std::errc::no_such_file_or_directory;
}

struct stat statOf(const served::Stat& stat) {
  struct stat out {};
  out.st_ino = stat.inode;
  out.st_mode = stat.mode;
  out.st_nlink = stat.isDirectory() ? 2 : 1;
  out.st_uid = ::getuid();
  out.st_gid = ::getgid();
  out.st_size = static_cast<off_t>(stat.size);
  out.st_blksize = 131072;  // what stdio and copy programs size their buffers by
  // Blocks of 512 bytes, as du and ls -s count them: a sparse file's holes take none.
  out.st_blocks = static_cast<blkcnt_t>((stat.allocated.value_or(stat.size) + 511) / 512);
  const served::HostTime::Split time =
      served::HostTime::split(stat.modTime.value_or(served::fileTimeNow()));
  out.st_mtim.tv_sec = static_cast<time_t>(time.seconds);
  out.st_mtim.tv_nsec = static_cast<long>(time.ticks * 100);
  out.st_atim = out.st_mtim;
  out.st_ctim = out.st_mtim;
  return out;
}

// Attributes that say only the file type.
served::Stat typed(std::uint16_t mode) {
  served::Stat stat;
  stat.mode = mode;
  return stat;
}

std::string joined(const std::string& folder, const std::string& name) {
  return folder == "/" ? "/" + name : folder + "/" + name;
}

// ENAMETOOLONG for a name or a path longer than the drive holds, as Linux file systems answer
// before they look at the name.
void requireFits(std::string_view path) {
  if (!served::NameLimits::fit(path)) fail(ENAMETOOLONG, "a name longer than the drive holds");
}

// A name the adapter can address as a file: servable, and no ":", which it reads as the start
// of a named stream.
bool addressable(std::string_view name) {
  return served::ServableName::is(name) && name.find(':') == std::string_view::npos;
}

template <class Interface>
Interface& required(served::ServedFileSystem& filesystem, const char* what) {
  auto* offered = dynamic_cast<Interface*>(&filesystem);
  if (offered == nullptr) fail(ENOTSUP, what);
  return *offered;
}

}  // namespace

FuseOperations::FuseOperations(served::ServedFileSystem& filesystem, Log log,
                               const kessa::Clock& clock)
    : filesystem_(filesystem), log_(std::move(log)), known_(clock, kCacheSeconds) {
  if (dynamic_cast<served::Opener*>(&filesystem_) == nullptr) {
    throw std::invalid_argument("the FUSE front end needs a file system that opens files");
  }
}

const fuse_lowlevel_ops& FuseOperations::table() {
  static const fuse_lowlevel_ops operations = [] {
    fuse_lowlevel_ops ops{};
    ops.init = [](void* data, fuse_conn_info* c) { static_cast<FuseOperations*>(data)->init(c); };
    ops.lookup = [](fuse_req_t r, fuse_ino_t p, const char* n) { self(r).lookup(r, p, n); };
    ops.forget = [](fuse_req_t r, fuse_ino_t i, uint64_t n) { self(r).forget(r, i, n); };
    ops.forget_multi = [](fuse_req_t r, size_t c, fuse_forget_data* f) {
      self(r).forgetMany(r, c, f);
    };
    ops.getattr = [](fuse_req_t r, fuse_ino_t i, fuse_file_info* f) { self(r).getattr(r, i, f); };
    ops.setattr = [](fuse_req_t r, fuse_ino_t i, struct stat* s, int t, fuse_file_info* f) {
      self(r).setattr(r, i, s, t, f);
    };
    ops.opendir = [](fuse_req_t r, fuse_ino_t i, fuse_file_info* f) { self(r).opendir(r, i, f); };
    ops.readdir = [](fuse_req_t r, fuse_ino_t i, size_t s, off_t o, fuse_file_info* f) {
      self(r).readdir(r, i, s, o, f, false);
    };
    ops.readdirplus = [](fuse_req_t r, fuse_ino_t i, size_t s, off_t o, fuse_file_info* f) {
      self(r).readdir(r, i, s, o, f, true);
    };
    ops.releasedir = [](fuse_req_t r, fuse_ino_t i, fuse_file_info* f) {
      self(r).releasedir(r, i, f);
    };
    ops.create = [](fuse_req_t r, fuse_ino_t p, const char* n, mode_t m, fuse_file_info* f) {
      self(r).create(r, p, n, m, f);
    };
    ops.mknod = [](fuse_req_t r, fuse_ino_t p, const char* n, mode_t m, dev_t d) {
      self(r).mknod(r, p, n, m, d);
    };
    ops.open = [](fuse_req_t r, fuse_ino_t i, fuse_file_info* f) { self(r).open(r, i, f); };
    ops.read = [](fuse_req_t r, fuse_ino_t i, size_t s, off_t o, fuse_file_info* f) {
      self(r).read(r, i, s, o, f);
    };
    ops.write = [](fuse_req_t r, fuse_ino_t i, const char* b, size_t s, off_t o,
                   fuse_file_info* f) { self(r).write(r, i, b, s, o, f); };
    ops.flush = [](fuse_req_t r, fuse_ino_t i, fuse_file_info* f) { self(r).flush(r, i, f); };
    ops.fsync = [](fuse_req_t r, fuse_ino_t i, int d, fuse_file_info* f) {
      self(r).fsync(r, i, d, f);
    };
    ops.fsyncdir = [](fuse_req_t r, fuse_ino_t i, int d, fuse_file_info* f) {
      self(r).fsyncdir(r, i, d, f);
    };
    ops.release = [](fuse_req_t r, fuse_ino_t i, fuse_file_info* f) { self(r).release(r, i, f); };
    ops.unlink = [](fuse_req_t r, fuse_ino_t p, const char* n) { self(r).unlink(r, p, n); };
    ops.mkdir = [](fuse_req_t r, fuse_ino_t p, const char* n, mode_t m) {
      self(r).mkdir(r, p, n, m);
    };
    ops.rmdir = [](fuse_req_t r, fuse_ino_t p, const char* n) { self(r).rmdir(r, p, n); };
    ops.rename = [](fuse_req_t r, fuse_ino_t p, const char* n, fuse_ino_t np, const char* nn,
                    unsigned int f) { self(r).rename(r, p, n, np, nn, f); };
    ops.statfs = [](fuse_req_t r, fuse_ino_t i) { self(r).statfs(r, i); };
    ops.setxattr = [](fuse_req_t r, fuse_ino_t i, const char* n, const char* v, size_t s, int f) {
      self(r).setxattr(r, i, n, v, s, f);
    };
    ops.getxattr = [](fuse_req_t r, fuse_ino_t i, const char* n, size_t s) {
      self(r).getxattr(r, i, n, s);
    };
    ops.listxattr = [](fuse_req_t r, fuse_ino_t i, size_t s) { self(r).listxattr(r, i, s); };
    ops.removexattr = [](fuse_req_t r, fuse_ino_t i, const char* n) {
      self(r).removexattr(r, i, n);
    };
    // No symbolic or hard links: the drive keeps neither, as a FAT volume keeps neither.
    ops.symlink = [](fuse_req_t r, const char*, fuse_ino_t, const char*) {
      fuse_reply_err(r, EPERM);
    };
    ops.link = [](fuse_req_t r, fuse_ino_t, fuse_ino_t, const char*) { fuse_reply_err(r, EPERM); };
    return ops;
  }();
  return operations;
}

std::string FuseOperations::pathOf(fuse_ino_t node) const {
  const std::optional<std::string> path = nodes_.path(node);
  if (!path) fail(ENOENT, "node without a name");
  return *path;
}

std::string FuseOperations::childPath(fuse_ino_t parent, const char* name) const {
  requireFits(name);
  if (!addressable(name)) fail(EINVAL, "a name the drive cannot hold");
  std::string path = joined(pathOf(parent), name);
  requireFits(path);
  return path;
}

std::string FuseOperations::streamPath(fuse_ino_t node, const char* name) const {
  const std::string_view full(name);
  if (!full.starts_with(kUserAttributes)) fail(ENOTSUP, "only user attributes");
  const std::string_view stream = full.substr(std::strlen(kUserAttributes));
  if (!addressable(stream)) fail(EINVAL, "an attribute name the drive cannot hold");
  return pathOf(node) + ":" + std::string(stream);
}

bool FuseOperations::listable(const std::string& name) {
  if (addressable(name)) return true;
  kessa::MutexLock lock(mutex_);
  if (loggedNames_.insert(name).second) {
    lock.unlock();
    std::string shown;
    for (const char character : name)
      shown += character == '\0' ? std::string("\\0") : std::string(1, character);
    log_("left out a name that cannot be served as a file name: \"" + shown + "\"");
  }
  return false;
}

void FuseOperations::logOnce(const std::string& line) {
  {
    kessa::MutexLock lock(mutex_);
    if (!loggedFailures_.insert(line).second) return;
  }
  log_(line);
}

fuse_entry_param FuseOperations::entryOf(fuse_ino_t parent, const std::string& name,
                                         const served::Stat& stat,
                                         std::optional<KnownAttributes::Mark> mark) {
  fuse_entry_param entry{};
  entry.ino = nodes_.remember(parent, name, stat.isDirectory());
  if (mark) known_.learn(entry.ino, stat, *mark);
  entry.attr = statOf(stat);
  entry.attr_timeout = kCacheSeconds;
  entry.entry_timeout = kCacheSeconds;
  return entry;
}

served::Stat FuseOperations::attributesOf(fuse_ino_t node, const OpenFile* open) {
  if (std::optional<served::Stat> known = known_.known(node)) return *known;
  const KnownAttributes::Mark mark = known_.mark();
  auto* statter = open ? dynamic_cast<served::FileStatter*>(open->file.get()) : nullptr;
  const served::Stat stat = statter != nullptr ? statter->stat() : filesystem_.stat(pathOf(node));
  known_.learn(node, stat, mark);
  return stat;
}

void FuseOperations::changedAt(fuse_ino_t parent, const std::string& name) {
  if (const std::optional<std::uint64_t> node = nodes_.find(parent, name)) known_.changed(*node);
}

std::shared_ptr<FuseOperations::OpenFile> FuseOperations::openFileOf(const fuse_file_info* file) {
  if (file == nullptr) return nullptr;
  kessa::MutexLock lock(mutex_);
  const auto found = files_.find(file->fh);
  return found == files_.end() ? nullptr : found->second;
}

void FuseOperations::keepOpen(fuse_file_info* file, std::unique_ptr<served::File> opened,
                              fuse_ino_t node) {
  auto handle = std::make_shared<OpenFile>();
  handle->writable = dynamic_cast<served::WritableFile*>(opened.get());
  handle->inPlace = dynamic_cast<served::InPlaceReader*>(opened.get());
  handle->file = std::move(opened);
  handle->append = (file->flags & O_APPEND) != 0;
  handle->node = node;
  kessa::MutexLock lock(mutex_);
  file->fh = nextHandle_++;
  files_[file->fh] = std::move(handle);
}

void FuseOperations::init(fuse_conn_info* connection) { connection->max_write = kMaximumWrite; }

void FuseOperations::syncIfWritten(OpenFile& file, bool always) {
  if (file.writable == nullptr) return;
  const bool written = file.written.exchange(false);
  if (!written && !always) return;
  try {
    file.writable->sync();
  } catch (...) {
    if (written) file.written = true;
    throw;
  }
}

void FuseOperations::lookup(fuse_req_t request, fuse_ino_t parent, const char* name) {
  answer(request, [&] {
    requireFits(name);
    if (!addressable(name)) fail(ENOENT, "lookup");
    const std::string path = joined(pathOf(parent), name);
    requireFits(path);
    // A node whose attributes a reply just gave (one made or changed here) needs no request.
    const std::optional<std::uint64_t> node = nodes_.find(parent, name);
    if (const std::optional<served::Stat> known = node ? known_.known(*node) : std::nullopt) {
      const fuse_entry_param entry = entryOf(parent, name, *known, std::nullopt);
      fuse_reply_entry(request, &entry);
      return;
    }
    const KnownAttributes::Mark mark = known_.mark();
    const fuse_entry_param entry = entryOf(parent, name, filesystem_.stat(path), mark);
    fuse_reply_entry(request, &entry);
  });
}

void FuseOperations::forget(fuse_req_t request, fuse_ino_t node, std::uint64_t count) {
  nodes_.forget(node, count);
  fuse_reply_none(request);
}

void FuseOperations::forgetMany(fuse_req_t request, std::size_t count, fuse_forget_data* forgets) {
  for (std::size_t index = 0; index < count; ++index) {
    nodes_.forget(forgets[index].ino, forgets[index].nlookup);
  }
  fuse_reply_none(request);
}

void FuseOperations::getattr(fuse_req_t request, fuse_ino_t node, fuse_file_info* file) {
  answer(request, [&] {
    const std::shared_ptr<OpenFile> open = openFileOf(file);
    const struct stat attributes = statOf(attributesOf(node, open.get()));
    fuse_reply_attr(request, &attributes, kCacheSeconds);
  });
}

void FuseOperations::setattr(fuse_req_t request, fuse_ino_t node, struct stat* wanted, int fields,
                             fuse_file_info* file) {
  answer(request, [&] {
    const std::shared_ptr<OpenFile> open = openFileOf(file);
    const std::optional<std::string> path = nodes_.path(node);
    // The drive keeps no modes a program sets: a mode change succeeds and the file keeps the
    // mode it reports, as on the kernel's SMB client without Unix extensions (rsync's and
    // SQLite's temporary files set 0600 on themselves). It keeps no other owners: a change to
    // another is refused, and nothing is changed first.
    if (((fields & FUSE_SET_ATTR_UID) != 0 && wanted->st_uid != ::getuid()) ||
        ((fields & FUSE_SET_ATTR_GID) != 0 && wanted->st_gid != ::getgid())) {
      fail(EPERM, "the drive keeps no other owners");
    }
    if ((fields & FUSE_SET_ATTR_SIZE) != 0) {
      known_.changed(node);
      if (open && open->writable != nullptr) {
        open->writable->truncate(wanted->st_size);
        open->written = true;
      } else {
        if (!path) fail(ENOENT, "truncate");
        std::unique_ptr<served::File> opened =
            required<served::Opener>(filesystem_, "open").openFile(*path);
        auto* writable = dynamic_cast<served::WritableFile*>(opened.get());
        if (writable == nullptr) fail(EROFS, "truncate");
        writable->truncate(wanted->st_size);
        writable->sync();
        opened->close();
      }
      known_.changed(node);
    }
    if ((fields & (FUSE_SET_ATTR_MTIME | FUSE_SET_ATTR_MTIME_NOW)) != 0 && path) {
      auto time = served::fileTimeNow();
      if ((fields & FUSE_SET_ATTR_MTIME_NOW) == 0) {
        // Through the host's own form (seconds as a double, which is all the drive keeps),
        // clamped to the times the drive keeps, as Linux file systems clamp a time outside
        // their range: the host would refuse it.
        time = std::clamp(
            served::HostTime::fromSeconds(static_cast<double>(wanted->st_mtim.tv_sec) +
                                          static_cast<double>(wanted->st_mtim.tv_nsec) / 1e9),
            served::HostTime::kEarliestKept, served::HostTime::kLatestKept);
      }
      known_.changed(node);
      if (auto* answering = dynamic_cast<served::ChangesWithAttributes*>(&filesystem_)) {
        const KnownAttributes::Mark mark = known_.mark();
        known_.changedTo(node, answering->setModified(*path, time), mark);
      } else {
        required<served::BasicInfoSetter>(filesystem_, "times").setBasicInfo(*path, time, 0);
        known_.changed(node);
      }
    }
    // A mode or owner that stays as it was changes nothing: the attributes kept still hold.
    // Access and change times are not kept: they read as the modification time.
    if (!open && !path) fail(ENOENT, "setattr");
    const struct stat attributes = statOf(attributesOf(node, open.get()));
    fuse_reply_attr(request, &attributes, kCacheSeconds);
  });
}

void FuseOperations::opendir(fuse_req_t request, fuse_ino_t node, fuse_file_info* file) {
  answer(request, [&] {
    const std::string path = pathOf(node);
    auto listing = std::make_shared<Listing>();
    const served::Stat own = attributesOf(node, nullptr);
    listing->mark = known_.mark();
    listing->items.push_back({".", own, true});
    listing->items.push_back({"..", typed(served::Stat::kModeDirectory), false});
    if (auto* lister = dynamic_cast<served::StatLister*>(&filesystem_)) {
      for (auto& [child, stat] : lister->listDirWithStats(path)) {
        if (listable(child.name)) listing->items.push_back({child.name, stat, true});
      }
    } else {
      for (const served::DirEntry& child : filesystem_.listDir(path)) {
        if (!listable(child.name)) continue;
        const std::uint16_t type =
            child.fileType == 2 ? served::Stat::kModeDirectory : served::Stat::kModeRegular;
        listing->items.push_back({child.name, typed(type), false});
      }
    }
    {
      kessa::MutexLock lock(mutex_);
      file->fh = nextHandle_++;
      listings_[file->fh] = std::move(listing);
    }
    fuse_reply_open(request, file);
  });
}

void FuseOperations::readdir(fuse_req_t request, fuse_ino_t node, std::size_t size, off_t offset,
                             fuse_file_info* file, bool plus) {
  answer(request, [&] {
    std::shared_ptr<Listing> listing;
    {
      kessa::MutexLock lock(mutex_);
      const auto found = listings_.find(file->fh);
      if (found == listings_.end()) fail(EBADF, "readdir");
      listing = found->second;
    }
    std::vector<char> buffer(size);
    std::size_t used = 0;
    const std::string folder = plus ? pathOf(node) : "";
    for (auto index = static_cast<std::size_t>(std::max<off_t>(offset, 0));
         index < listing->items.size(); ++index) {
      Listing::Item& item = listing->items[index];
      const auto next = static_cast<off_t>(index + 1);
      std::size_t needed = 0;
      if (!plus) {
        const struct stat attributes = statOf(item.stat);
        needed = fuse_add_direntry(request, buffer.data() + used, size - used, item.name.c_str(),
                                   &attributes, next);
      } else if (index < 2) {
        // "." and "..": no node is handed out, so no lookup is counted.
        fuse_entry_param entry{};
        entry.attr = statOf(item.stat);
        needed = fuse_add_direntry_plus(request, buffer.data() + used, size - used,
                                        item.name.c_str(), &entry, next);
      } else {
        KnownAttributes::Mark mark = listing->mark;
        if (!item.complete) {
          mark = known_.mark();
          try {
            item.stat = filesystem_.stat(joined(folder, item.name));
            item.complete = true;
          } catch (const std::system_error&) {
            continue;  // gone since the listing
          }
        }
        const fuse_entry_param entry = entryOf(node, item.name, item.stat, mark);
        needed = fuse_add_direntry_plus(request, buffer.data() + used, size - used,
                                        item.name.c_str(), &entry, next);
        if (needed > size - used) nodes_.forget(entry.ino, 1);  // not handed out after all
      }
      if (needed > size - used) break;
      used += needed;
    }
    fuse_reply_buf(request, buffer.data(), used);
  });
}

void FuseOperations::releasedir(fuse_req_t request, fuse_ino_t, fuse_file_info* file) {
  {
    kessa::MutexLock lock(mutex_);
    listings_.erase(file->fh);
  }
  fuse_reply_err(request, 0);
}

void FuseOperations::openWith(fuse_ino_t node, fuse_file_info* file, const std::string& path,
                              bool created) {
  // Read before the open, so a change arriving meanwhile counts as newer than these pages.
  const std::uint64_t changes = outsideChanges_.load();
  const KnownAttributes::Mark mark = known_.mark();
  std::unique_ptr<served::File> opened =
      required<served::Opener>(filesystem_, "open").openFile(path);
  // What the open found answers the kernel's next look at the file.
  const auto* statter = dynamic_cast<const served::FileStatter*>(opened.get());
  if (const std::optional<served::Stat> found = statter ? statter->statAtOpen() : std::nullopt) {
    known_.learn(node, *found, mark);
  }
  keepOpened(node, file, std::move(opened), created, changes);
}

void FuseOperations::keepOpened(fuse_ino_t node, fuse_file_info* file,
                                std::unique_ptr<served::File> opened, bool created,
                                std::uint64_t changes) {
  auto* writable = dynamic_cast<served::WritableFile*>(opened.get());
  const bool writes = (file->flags & O_ACCMODE) != O_RDONLY;
  if (writes && writable == nullptr) fail(EROFS, "open");
  if (!created && (file->flags & O_TRUNC) != 0 && writable != nullptr) {
    known_.changed(node);
    writable->truncate(0);
    known_.changed(node);
  }
  // The kernel keeps the pages it holds of the file only when they were read from the content
  // the open found: the same size and time, and no outside change since. Writes through the
  // kernel keep its pages right themselves; any other change makes this open drop them.
  const auto* statter = dynamic_cast<const served::FileStatter*>(opened.get());
  const std::optional<served::Stat> found = statter ? statter->statAtOpen() : std::nullopt;
  const bool truncated = (file->flags & O_TRUNC) != 0;
  if (found && !truncated) {
    const FuseNodes::Content content{
        .changes = changes,
        .size = static_cast<std::int64_t>(found->size),
        .modified = found->modTime.value_or(served::FileTimePoint{}).time_since_epoch().count()};
    file->keep_cache = nodes_.pagesHold(node, content);
  } else {
    file->keep_cache = false;
  }
  keepOpen(file, std::move(opened), node);
  if ((file->flags & O_TRUNC) != 0 && !created) openFileOf(file)->written = true;
}

void FuseOperations::create(fuse_req_t request, fuse_ino_t parent, const char* name, mode_t mode,
                            fuse_file_info* file) {
  answer(request, [&] {
    const std::string path = childPath(parent, name);
    // Opens the file of `entry` with `open`, then replies.
    const auto reply = [&](const fuse_entry_param& entry, const auto& open) {
      try {
        open();
      } catch (...) {
        nodes_.forget(entry.ino, 1);
        throw;
      }
      if (fuse_reply_create(request, &entry, file) != 0) {
        // The creating call was interrupted: the kernel will never release this handle.
        nodes_.forget(entry.ino, 1);
        kessa::MutexLock lock(mutex_);
        files_.erase(file->fh);
      }
    };
    // The kernel asks to create only a name it found missing: where the file system makes a
    // new file and opens it in one request, that one answers; a name taken meanwhile goes the
    // long way below.
    if (auto* answering = dynamic_cast<served::ChangesWithAttributes*>(&filesystem_)) {
      const std::uint64_t changes = outsideChanges_.load();
      const KnownAttributes::Mark mark = known_.mark();
      if (std::optional<served::FileCreator::Created> made = answering->createNew(path)) {
        const fuse_entry_param entry = entryOf(parent, name, made->stat, mark);
        reply(entry, [&] { keepOpened(entry.ino, file, std::move(made->file), true, changes); });
        return;
      }
    }
    bool exists = true;
    try {
      if (filesystem_.stat(path).isDirectory()) fail(EISDIR, "create");
    } catch (const std::system_error& failure) {
      if (!missing(failure)) throw;
      exists = false;
    }
    if (exists && (file->flags & O_EXCL) != 0) fail(EEXIST, "create");
    const bool created = !exists || (file->flags & O_TRUNC) != 0;
    if (created) {
      filesystem_.writeFile(path, {}, static_cast<std::uint16_t>(mode & 07777));
      changedAt(parent, name);
    }
    const KnownAttributes::Mark mark = known_.mark();
    const fuse_entry_param entry = entryOf(parent, name, filesystem_.stat(path), mark);
    reply(entry, [&] { openWith(entry.ino, file, path, created); });
  });
}

void FuseOperations::mknod(fuse_req_t request, fuse_ino_t parent, const char* name, mode_t mode,
                           dev_t) {
  answer(request, [&] {
    // Only plain files: the drive has no device nodes, sockets or pipes.
    if (!S_ISREG(mode)) fail(EPERM, "mknod");
    const std::string path = childPath(parent, name);
    try {
      filesystem_.stat(path);
      fail(EEXIST, "mknod");
    } catch (const std::system_error& failure) {
      if (!missing(failure)) throw;
    }
    filesystem_.writeFile(path, {}, static_cast<std::uint16_t>(mode & 07777));
    const KnownAttributes::Mark mark = known_.mark();
    const fuse_entry_param entry = entryOf(parent, name, filesystem_.stat(path), mark);
    fuse_reply_entry(request, &entry);
  });
}

void FuseOperations::open(fuse_req_t request, fuse_ino_t node, fuse_file_info* file) {
  answer(request, [&] {
    openWith(node, file, pathOf(node), false);
    if (fuse_reply_open(request, file) != 0) {
      kessa::MutexLock lock(mutex_);
      files_.erase(file->fh);
    }
  });
}

void FuseOperations::read(fuse_req_t request, fuse_ino_t, std::size_t size, off_t offset,
                          fuse_file_info* file) {
  answer(request, [&] {
    const std::shared_ptr<OpenFile> open = openFileOf(file);
    if (!open) fail(EBADF, "read");
    if (open->inPlace != nullptr) {
      // Replied from where the bytes are, which stay put until the reply is written.
      open->inPlace->readInPlace(offset, size, [&](std::span<const std::uint8_t> data) {
        fuse_reply_buf(request, reinterpret_cast<const char*>(data.data()), data.size());
      });
      return;
    }
    std::vector<std::uint8_t> buffer(size);
    const std::size_t got = open->file->readAt(buffer, offset);
    fuse_reply_buf(request, reinterpret_cast<const char*>(buffer.data()), got);
  });
}

void FuseOperations::write(fuse_req_t request, fuse_ino_t node, const char* bytes, std::size_t size,
                           off_t offset, fuse_file_info* file) {
  answer(request, [&] {
    const std::shared_ptr<OpenFile> open = openFileOf(file);
    if (!open || open->writable == nullptr) fail(EBADF, "write");
    // The kernel's idea of the end may be older than the drive's: an append lands at the end
    // the drive reports now.
    if (open->append) offset = open->file->size();
    open->written = true;
    known_.changed(node);
    open->writable->writeAt(kessa::ByteView(reinterpret_cast<const std::uint8_t*>(bytes), size),
                            offset);
    // Held or sent, the write now goes to the file system before any later request.
    known_.changed(node);
    fuse_reply_write(request, size);
  });
}

void FuseOperations::flush(fuse_req_t request, fuse_ino_t, fuse_file_info* file) {
  answer(request, [&] {
    // Each close(2) of a descriptor that wrote returns once those writes are journaled.
    if (const std::shared_ptr<OpenFile> open = openFileOf(file)) syncIfWritten(*open, false);
    fuse_reply_err(request, 0);
  });
}

void FuseOperations::fsync(fuse_req_t request, fuse_ino_t, int, fuse_file_info* file) {
  answer(request, [&] {
    if (const std::shared_ptr<OpenFile> open = openFileOf(file)) syncIfWritten(*open, true);
    fuse_reply_err(request, 0);
  });
}

void FuseOperations::fsyncdir(fuse_req_t request, fuse_ino_t node, int, fuse_file_info*) {
  answer(request, [&] {
    // A program that syncs a folder after making, renaming or removing a name in it (a safe
    // save, SQLite's journal, git) is told it is on disk only once the journal is. Without this
    // the kernel would answer every later folder sync itself.
    std::unique_ptr<served::File> folder =
        required<served::Opener>(filesystem_, "open").openFile(pathOf(node));
    if (auto* writable = dynamic_cast<served::WritableFile*>(folder.get())) writable->sync();
    folder->close();
    fuse_reply_err(request, 0);
  });
}

void FuseOperations::release(fuse_req_t request, fuse_ino_t, fuse_file_info* file) {
  std::shared_ptr<OpenFile> open;
  {
    kessa::MutexLock lock(mutex_);
    const auto found = files_.find(file->fh);
    if (found != files_.end()) {
      open = std::move(found->second);
      files_.erase(found);
    }
  }
  answer(request, [&] {
    if (open) {
      syncIfWritten(*open, false);
      open->file->close();
    }
    fuse_reply_err(request, 0);
  });
}

void FuseOperations::unlink(fuse_req_t request, fuse_ino_t parent, const char* name) {
  answer(request, [&] {
    filesystem_.deleteFile(childPath(parent, name));
    changedAt(parent, name);
    nodes_.removed(parent, name);
    fuse_reply_err(request, 0);
  });
}

void FuseOperations::mkdir(fuse_req_t request, fuse_ino_t parent, const char* name, mode_t mode) {
  answer(request, [&] {
    const std::string path = childPath(parent, name);
    const auto kept = static_cast<std::uint16_t>(mode & 07777);
    const KnownAttributes::Mark mark = known_.mark();
    served::Stat made;
    if (auto* answering = dynamic_cast<served::ChangesWithAttributes*>(&filesystem_)) {
      made = answering->makeFolder(path, kept);
    } else {
      filesystem_.mkDir(path, kept);
      made = filesystem_.stat(path);
    }
    const fuse_entry_param entry = entryOf(parent, name, made, mark);
    fuse_reply_entry(request, &entry);
  });
}

void FuseOperations::rmdir(fuse_req_t request, fuse_ino_t parent, const char* name) {
  answer(request, [&] {
    try {
      filesystem_.deleteDir(childPath(parent, name));
    } catch (const std::system_error& failure) {
      // The journal refuses a folder with children as busy; rmdir(2) says why.
      if (failure.code() == std::errc::device_or_resource_busy) fail(ENOTEMPTY, "rmdir");
      throw;
    }
    changedAt(parent, name);
    nodes_.removed(parent, name);
    fuse_reply_err(request, 0);
  });
}

void FuseOperations::rename(fuse_req_t request, fuse_ino_t parent, const char* name,
                            fuse_ino_t newParent, const char* newName, unsigned int flags) {
  answer(request, [&] {
    // An exchange cannot be one journal step, so it is refused as by file systems without it.
    if ((flags & ~static_cast<unsigned int>(RENAME_NOREPLACE)) != 0) fail(EINVAL, "rename");
    const std::string from = childPath(parent, name);
    const std::string to = childPath(newParent, newName);
    if ((flags & RENAME_NOREPLACE) != 0) {
      if (auto* renamer = dynamic_cast<served::OptionRenamer*>(&filesystem_)) {
        renamer->renameWithOptions(from, to, false);
      } else {
        try {
          filesystem_.stat(to);
          fail(EEXIST, "rename");
        } catch (const std::system_error& failure) {
          if (!missing(failure)) throw;
        }
        filesystem_.rename(from, to);
      }
    } else {
      filesystem_.rename(from, to);
    }
    // What a rename moves keeps its attributes; what it replaced is gone.
    changedAt(newParent, newName);
    nodes_.moved(parent, name, newParent, newName);
    fuse_reply_err(request, 0);
  });
}

void FuseOperations::statfs(fuse_req_t request, fuse_ino_t) {
  struct statvfs space {};
  space.f_bsize = 4096;
  space.f_frsize = 4096;
  space.f_blocks = kTotalBlocks;
  space.f_bfree = kFreeBlocks;
  space.f_bavail = kFreeBlocks;
  space.f_files = kTotalBlocks;
  space.f_ffree = kFreeBlocks;
  space.f_favail = kFreeBlocks;
  space.f_namemax = served::NameLimits::kNameBytes;
  fuse_reply_statfs(request, &space);
}

void FuseOperations::setxattr(fuse_req_t request, fuse_ino_t node, const char* name,
                              const char* value, std::size_t size, int flags) {
  answer(request, [&] {
    const std::string path = streamPath(node, name);
    bool exists = true;
    try {
      filesystem_.stat(path);
    } catch (const std::system_error& failure) {
      if (!missing(failure)) throw;
      exists = false;
    }
    if (exists && (flags & XATTR_CREATE) != 0) fail(EEXIST, "setxattr");
    if (!exists && (flags & XATTR_REPLACE) != 0) fail(ENODATA, "setxattr");
    filesystem_.writeFile(path, {}, 0644);
    if (size != 0) {
      std::unique_ptr<served::File> opened =
          required<served::Opener>(filesystem_, "open").openFile(path);
      auto* writable = dynamic_cast<served::WritableFile*>(opened.get());
      if (writable == nullptr) fail(EROFS, "setxattr");
      writable->writeAt(kessa::ByteView(reinterpret_cast<const std::uint8_t*>(value), size), 0);
      writable->sync();
      opened->close();
    }
    // A file's streams may count in its own attributes.
    known_.changed(node);
    fuse_reply_err(request, 0);
  });
}

void FuseOperations::getxattr(fuse_req_t request, fuse_ino_t node, const char* name,
                              std::size_t size) {
  answer(request, [&] {
    // Other namespaces (security, system, trusted) hold nothing on this drive; answered here,
    // since the kernel asks for some of them on every write.
    if (!std::string_view(name).starts_with(kUserAttributes)) fail(ENODATA, "getxattr");
    const std::string path = streamPath(node, name);
    served::Stat stat;
    try {
      stat = filesystem_.stat(path);
    } catch (const std::system_error& failure) {
      if (missing(failure)) fail(ENODATA, "getxattr");
      throw;
    }
    if (size == 0) {
      fuse_reply_xattr(request, stat.size);
      return;
    }
    if (stat.size > size) fail(ERANGE, "getxattr");
    std::unique_ptr<served::File> opened =
        required<served::Opener>(filesystem_, "open").openFile(path);
    std::vector<std::uint8_t> buffer(size);
    const std::size_t got = opened->readAt(buffer, 0);
    opened->close();
    fuse_reply_buf(request, reinterpret_cast<const char*>(buffer.data()), got);
  });
}

void FuseOperations::listxattr(fuse_req_t request, fuse_ino_t node, std::size_t size) {
  answer(request, [&] {
    std::string names;
    if (auto* streams = dynamic_cast<served::StreamFileSystem*>(&filesystem_)) {
      for (const served::StreamInfo& stream : streams->listStreams(pathOf(node))) {
        if (!addressable(stream.name)) continue;
        names += kUserAttributes + stream.name;
        names += '\0';
      }
    }
    if (size == 0) {
      fuse_reply_xattr(request, names.size());
    } else if (names.size() > size) {
      fuse_reply_err(request, ERANGE);
    } else {
      fuse_reply_buf(request, names.data(), names.size());
    }
  });
}

void FuseOperations::removexattr(fuse_req_t request, fuse_ino_t node, const char* name) {
  answer(request, [&] {
    if (!std::string_view(name).starts_with(kUserAttributes)) fail(ENODATA, "removexattr");
    try {
      filesystem_.deleteFile(streamPath(node, name));
    } catch (const std::system_error& failure) {
      if (missing(failure)) fail(ENODATA, "removexattr");
      throw;
    }
    known_.changed(node);
    fuse_reply_err(request, 0);
  });
}

}  // namespace fusefront
