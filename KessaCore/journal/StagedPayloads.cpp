/*
 * Appends large payloads to files beside the database, hands back a fixed-width text reference for
 * the row to store, and reads the bytes back by it. A write goes through digestAhead(), stage(),
 * then settle() or giveBack() with the outcome of its transaction, while sync() has to finish
 * before a commit that must be durable. SQL triggers count the rows naming each file, and the
 * constructor and collect() remove files by those counts, so keepCounts() must have run before
 * either. mutex_ guards the append state; the reading functions are static and share none.
 */
#include "KessaCore/journal/StagedPayloads.h"

#include <fcntl.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <set>
#include <system_error>

#include "KessaCore/journal/JournalCommand.h"
#include "KessaCore/journal/JournalDatabase.h"
#include "platform/FileFacts.h"
#include "platform/Sha256.h"
#include "platform/Uuid.h"

namespace kessa {
namespace {

constexpr const char* kCannotWrite = "The local journal could not save the written bytes.";

// The counts of the staged files, kept by triggers in the transaction of every change of
// `mutations`: a row names a staged file while its payload cell is text. Stored in every
// journal's schema: never change.
constexpr JournalSql kCountStatements[] = {
    "CREATE TABLE IF NOT EXISTS staged_files(name TEXT PRIMARY KEY,rows INTEGER NOT NULL,"
    "bytes INTEGER NOT NULL)",
    "CREATE TRIGGER IF NOT EXISTS staged_files_insert AFTER INSERT ON mutations WHEN "
    "typeof(NEW.payload)='text' BEGIN "
    "INSERT OR IGNORE INTO staged_files VALUES(substr(NEW.payload,8,36),0,0);"
    "UPDATE staged_files SET rows=rows+1,bytes=bytes+CAST(substr(NEW.payload,45,20) AS INTEGER) "
    "WHERE name=substr(NEW.payload,8,36); END",
    "CREATE TRIGGER IF NOT EXISTS staged_files_delete AFTER DELETE ON mutations WHEN "
    "typeof(OLD.payload)='text' BEGIN "
    "UPDATE staged_files SET rows=rows-1,bytes=bytes-CAST(substr(OLD.payload,45,20) AS INTEGER) "
    "WHERE name=substr(OLD.payload,8,36); END",
    "CREATE TRIGGER IF NOT EXISTS staged_files_release AFTER UPDATE OF payload ON mutations WHEN "
    "typeof(OLD.payload)='text' BEGIN "
    "UPDATE staged_files SET rows=rows-1,bytes=bytes-CAST(substr(OLD.payload,45,20) AS INTEGER) "
    "WHERE name=substr(OLD.payload,8,36); END",
    "CREATE TRIGGER IF NOT EXISTS staged_files_take AFTER UPDATE OF payload ON mutations WHEN "
    "typeof(NEW.payload)='text' BEGIN "
    "INSERT OR IGNORE INTO staged_files VALUES(substr(NEW.payload,8,36),0,0);"
    "UPDATE staged_files SET rows=rows+1,bytes=bytes+CAST(substr(NEW.payload,45,20) AS INTEGER) "
    "WHERE name=substr(NEW.payload,8,36); END",
};

KessaFailure cannotWrite() { return KessaFailure(KessaFailure::kNoSpace, kCannotWrite); }

}  // namespace

StagedPayloads::StagedPayloads(const std::filesystem::path& journal, JournalDatabase& database,
                               FileSystem& files)
    : folder_(journal / kFolderName), files_(files) {
  try {
    const std::optional<FileFacts> facts = files_.stat(folder_, false);
    if (!facts) {
      files_.mkdir(folder_, 0700);
    } else if (facts->kind != FileKind::directory) {
      throw cannotWrite();
    } else {
      files_.chmod(-1, folder_, 0700);
    }
    std::set<std::string> named;
    for (const JournalRow& row : database.query("SELECT name FROM staged_files WHERE rows>0")) {
      if (const std::string* name = row.at("name").ifText()) named.insert(*name);
    }
    // A count of zero or less keeps a file out of `named`, so such a file is removed here along
    // with files that have no count at all. The counts are deleted only after this loop has
    // finished: if an unlink throws, they are still there for the next open.
    for (const std::filesystem::path& file : files_.list(folder_)) {
      if (!named.contains(file.filename().string())) files_.unlink(file, false);
    }
  } catch (const std::system_error&) {
    throw cannotWrite();
  }
  database.query("DELETE FROM staged_files WHERE rows<=0");
}

// Each statement says IF NOT EXISTS, so existing counts are left alone. An update that swaps one
// reference for another fires both the release and the take trigger, and their changes add up to
// the same counts in either order.
void StagedPayloads::keepCounts(JournalDatabase& database) {
  for (JournalSql statement : kCountStatements) database.query(statement);
}

std::int64_t StagedPayloads::uncountedBytes(JournalDatabase& database) {
  static_assert(kReferenceBytes == 150, "the statement below counts references of 150 bytes");
  // Two rows naming 131072 and 200000 bytes of one file give bytes 331072 and rows 2, so 331072 -
  // 300 = 330772 is added to what the queue counts for the two texts. COALESCE turns the NULL sum
  // of an empty table into 0.
  const auto rows =
      database.query("SELECT COALESCE(SUM(bytes-150*rows),0) bytes FROM staged_files");
  const std::int64_t* bytes = rows.empty() ? nullptr : rows.front().at("bytes").ifInteger();
  return bytes ? *bytes : 0;
}

std::string StagedPayloads::digestAhead(ByteView payload) {
  return payload.size() >= kSmallestBytes ? Sha256::hex(payload) : std::string();
}

std::string StagedPayloads::stage(ByteView payload, std::string sha256) {
  MutexLock lock(mutex_);
  if (failure_) throw *failure_;
  // The size is looked at before an append and not after, so a file one byte short of 64 MiB still
  // takes a whole payload and ends up larger. Dropping current_ does not close the file while
  // unsynced_ or uncommitted_ still holds it.
  if (current_ && current_->bytes >= kFileBytes) current_.reset();
  try {
    if (!current_) {
      std::string name = Uuid::random().text();
      UniqueFd fd = files_.open(folder_ / name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
      current_ = std::make_shared<File>(File{.name = std::move(name), .fd = std::move(fd)});
    }
    files_.write(current_->fd.get(), payload, current_->bytes);
  } catch (const std::system_error&) {
    // A full disk took part of the bytes: give them back, as the writes that make room need it.
    if (current_) cutBack(*current_, current_->bytes);
    throw cannotWrite();
  }
  // The start is recorded before bytes grows, because giveBack() cuts back to it and the reference
  // names it as the offset. With 200000 bytes in the file and a payload of 131072, both hold
  // 200000 and bytes becomes 331072.
  uncommitted_.emplace_back(current_, current_->bytes);
  std::string reference = format(Reference{.file = current_->name,
                                           .offset = current_->bytes,
                                           .length = static_cast<std::int64_t>(payload.size()),
                                           .sha256 = std::move(sha256)});
  current_->bytes += static_cast<std::int64_t>(payload.size());
  ++current_->appends;
  if (std::find(unsynced_.begin(), unsynced_.end(), current_) == unsynced_.end()) {
    unsynced_.push_back(current_);
  }
  return reference;
}

void StagedPayloads::settle() {
  MutexLock lock(mutex_);
  uncommitted_.clear();
}

void StagedPayloads::giveBack() {
  MutexLock lock(mutex_);
  // Last append first: with two appends that began at 0 and 131072, the file is cut to 131072 and
  // then to 0. The other way round, the second truncate would grow the file back to 131072 with
  // zeros.
  for (auto append = uncommitted_.rbegin(); append != uncommitted_.rend(); ++append) {
    cutBack(*append->first, append->second);
  }
  uncommitted_.clear();
}

void StagedPayloads::cutBack(File& file, std::int64_t size) {
  try {
    files_.truncate(file.fd.get(), size);
    file.bytes = std::min(file.bytes, size);
  } catch (const std::system_error&) {
    // The bytes stay until the file goes; no row names them.
  }
}

void StagedPayloads::sync() {
  std::vector<std::pair<std::shared_ptr<File>, std::uint64_t>> due;
  {
    // Notes the number of appends along with each file: an append made during the sync may or may
    // not be covered by it, so just those counted here are marked as synced below.
    MutexLock lock(mutex_);
    if (failure_) throw *failure_;
    for (const std::shared_ptr<File>& file : unsynced_) due.emplace_back(file, file->appends);
  }
  // No lock across the syncs: appends go on meanwhile, and count as unsynced until a later one.
  std::optional<KessaFailure> failed;
  for (const auto& [file, appends] : due) {
    try {
      files_.sync(file->fd.get());
    } catch (const std::system_error&) {
      failed = cannotWrite();
      break;
    }
  }
  MutexLock lock(mutex_);
  if (failed) {
    // Bytes a failed sync covered may be gone from the page cache: nothing staged is trusted.
    if (!failure_) failure_ = failed;
    throw *failure_;
  }
  // A file noted with 3 appends that got a fourth meanwhile has synced 3 and appends 4, and stays
  // in unsynced_. The max keeps an overlapping sync that noted fewer appends from lowering the
  // mark.
  for (const auto& [file, appends] : due) file->synced = std::max(file->synced, appends);
  std::erase_if(unsynced_,
                [](const std::shared_ptr<File>& file) { return file->synced >= file->appends; });
}

void StagedPayloads::collect(JournalDatabase& database) {
  for (const JournalRow& row : database.query("SELECT name FROM staged_files WHERE rows<=0")) {
    const std::string* name = row.at("name").ifText();
    if (!name) continue;
    {
      MutexLock lock(mutex_);
      if (current_ && current_->name == *name) current_.reset();
      std::erase_if(unsynced_,
                    [&](const std::shared_ptr<File>& file) { return file->name == *name; });
    }
    try {
      files_.unlink(folder_ / *name, false);
    } catch (const std::system_error& error) {
      // A file already gone counts as removed, which lets a run stopped between the unlink and the
      // DELETE be finished later. After another error the count stays, and the next collect()
      // tries again.
      if (error.code() != std::errc::no_such_file_or_directory) continue;
    }
    database.query("DELETE FROM staged_files WHERE name=? AND rows<=0",
                   {JournalValue::text(*name)});
  }
}

std::string StagedPayloads::format(const Reference& reference) {
  // 40 digits, three colons and the terminating zero make 44 bytes. The zero padding keeps the
  // file at character 8 and the length at character 45, where the triggers' substr() reads them.
  char numbers[2 * kNumberDigits + 4];
  std::snprintf(numbers, sizeof numbers,
                ":%020lld:%020lld:", static_cast<long long>(reference.length),
                static_cast<long long>(reference.offset));
  return std::string(kPrefix) + reference.file + numbers + reference.sha256;
}

std::optional<StagedPayloads::Reference> StagedPayloads::parse(std::string_view text) {
  const std::size_t prefix = std::string_view(kPrefix).size();
  if (text.size() != kReferenceBytes || !text.starts_with(kPrefix)) {
    return std::nullopt;
  }
  // All 20 characters have to be read as one number. Twenty digits can exceed 64 bits, which
  // from_chars reports as an error, and a leading minus is accepted here, so the signs are checked
  // further down.
  const auto number = [&](std::size_t at) -> std::optional<std::int64_t> {
    if (text[at - 1] != ':') return std::nullopt;
    std::int64_t value = 0;
    const auto [end, error] =
        std::from_chars(text.data() + at, text.data() + at + kNumberDigits, value);
    if (error != std::errc() || end != text.data() + at + kNumberDigits) return std::nullopt;
    return value;
  };
  Reference reference;
  reference.file = std::string(text.substr(prefix, kFileDigits));
  // The length starts at 7 + 36 + 1 = 44, the offset at 44 + 20 + 1 = 65 and the digest at 86.
  const std::size_t lengthAt = prefix + kFileDigits + 1;
  const std::size_t offsetAt = lengthAt + kNumberDigits + 1;
  const std::optional<std::int64_t> length = number(lengthAt);
  const std::optional<std::int64_t> offset = number(offsetAt);
  if (!length || !offset || text[offsetAt + kNumberDigits] != ':') return std::nullopt;
  reference.length = *length;
  reference.offset = *offset;
  reference.sha256 = std::string(text.substr(offsetAt + kNumberDigits + 1));
  const std::optional<Uuid> file = Uuid::parse(reference.file);
  // A name that comes back unchanged from Uuid holds no path separator, so the path open() builds
  // stays in the staged folder. The bound on the length limits what read() allocates.
  if (!file || file->text() != reference.file || reference.offset < 0 || reference.length < 0 ||
      reference.length > static_cast<std::int64_t>(JournalCommand::kMaximumPayloadBytes) ||
      !Sha256::isHexDigest(reference.sha256)) {
    return std::nullopt;
  }
  return reference;
}

std::optional<Bytes> StagedPayloads::load(const std::filesystem::path& journal,
                                          std::string_view text, FileSystem& files) {
  const std::optional<Opened> opened = open(journal, text, files);
  return opened ? read(opened->fd.get(), opened->reference, files) : std::nullopt;
}

std::optional<StagedPayloads::Opened> StagedPayloads::open(const std::filesystem::path& journal,
                                                           std::string_view text,
                                                           FileSystem& files) {
  std::optional<Reference> reference = parse(text);
  if (!reference) return std::nullopt;
  try {
    UniqueFd fd = files.open(journal / kFolderName / reference->file, O_RDONLY | O_NOFOLLOW, 0);
    return Opened{.reference = std::move(*reference), .fd = std::move(fd)};
  } catch (const std::system_error&) {
    return std::nullopt;
  }
}

std::optional<Bytes> StagedPayloads::read(int fd, const Reference& reference, FileSystem& files) {
  try {
    Bytes bytes(static_cast<std::size_t>(reference.length));
    std::size_t done = 0;
    while (done < bytes.size()) {
      const std::size_t count = files.read(fd, std::span(bytes).subspan(done),
                                           reference.offset + static_cast<std::int64_t>(done));
      if (count == 0) return std::nullopt;
      done += count;
    }
    if (Sha256::hex(bytes) != reference.sha256) return std::nullopt;
    return bytes;
  } catch (const std::system_error&) {
    return std::nullopt;
  }
}

std::map<std::string, UniqueFd> StagedPayloads::openAll(const std::filesystem::path& journal,
                                                        FileSystem& files) {
  std::map<std::string, UniqueFd> open;
  const std::filesystem::path folder = journal / kFolderName;
  const std::optional<FileFacts> facts = files.stat(folder, false);
  if (!facts || facts->kind != FileKind::directory) return open;
  // Any error but a missing file ends the whole call, so a returned map never silently lacks a
  // file that was listed and still existed.
  for (const std::filesystem::path& file : files.list(folder)) {
    try {
      open.emplace(file.filename().string(), files.open(file, O_RDONLY | O_NOFOLLOW, 0));
    } catch (const std::system_error& error) {
      // Removed by the writer since the listing: no row of a later copy can name it.
      if (error.code() != std::errc::no_such_file_or_directory) throw;
    }
  }
  return open;
}

}  // namespace kessa
