/*
 * Sends journal requests and direct writes through the supplied function, then uses each reply to
 * update the range caches. A write's reply names the new head, under which the written bytes are
 * filed; a metadata or rename reply links the old head to the new one. Caching comes after a
 * successful send, so a send that throws leaves both caches as they were.
 */
#include "KessaCore/client/content/ContentWriter.h"

#include "KessaCore/client/content/ContentQuery.h"
#include "KessaCore/client/request/ServiceRequest.h"

namespace kessa {
namespace {

// A missing key and a value that is not text give the same empty result, so callers need no type
// check of their own.
std::optional<std::string> textMember(const Json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

}  // namespace

ContentWriter::ContentWriter(RangeCache& memory, DiskRangeCache* disk, Send send)
    : memory_(memory), disk_(disk), send_(std::move(send)) {}

Bytes ContentWriter::sendJournal(const JournalRequest& request, const UploadObserver& onUpload,
                                 std::stop_token stop) const {
  if (!request.content) {
    Bytes reply = send_(ServiceRequest::kProcedurePath, "POST", request.body, request.query,
                        request.id, {}, stop);
    // The service has accepted the request by now; a body that is not JSON still fails.
    const Json body = json::parse(request.body);
    if (body.is_object()) {
      if (const auto action = textMember(body, "action")) {
        rememberUnchangedContent(*action, body, reply);
      }
    }
    return reply;
  }
  Bytes reply = send_(ServiceRequest::kContentPath, "PUT", request.body, request.query, request.id,
                      onUpload, stop);
  // The offset comes from the request, not the reply. Without a usable one the bytes cannot be
  // placed in the file, so the reply goes back undecoded and nothing is cached.
  const std::optional<std::int64_t> offset =
      ContentQuery::writeOffset(request.query, request.body.size());
  if (!offset) return reply;
  const FileEntry entry = json::decode<FileEntry>(json::parse(reply));
  if (!entry.head) return reply;
  const auto expected = request.query.find("expected");
  rememberCommittedWrite(
      entry.drive,
      expected == request.query.end() ? std::nullopt : std::optional<std::string>(expected->second),
      *entry.head, *offset, request.body);
  return reply;
}

FileEntry ContentWriter::write(const FileEntry& file, std::int64_t offset, ByteView data,
                               std::stop_token stop) const {
  // Built before the send, so a bad range throws without anything reaching the service.
  const ContentQuery::Items query = ContentQuery::write(file, offset, data.size());
  const Bytes reply = send_(ServiceRequest::kContentPath, "PUT", Bytes(data.begin(), data.end()),
                            query, std::nullopt, {}, stop);
  FileEntry written = json::decode<FileEntry>(json::parse(reply));
  // file.head is the version from before the write and written.head the one after it; swapping
  // them would file the new bytes under the old version.
  if (written.head) rememberCommittedWrite(written.drive, file.head, *written.head, offset, data);
  return written;
}

void ContentWriter::rememberUnchangedContent(std::string_view action, const Json& arguments,
                                             ByteView result) const {
  if (action != "metadata" && action != "rename") return;
  const std::optional<std::string> expected = textMember(arguments, "expected");
  // An empty text is what ContentQuery::write sends for a file without a head, so there is no
  // earlier version whose ranges could be carried over.
  if (!expected || expected->empty()) return;
  FileEntry entry;
  try {
    entry = json::decode<FileEntry>(json::parse(result));
  } catch (const DecodingError&) {
    // The request has already succeeded, so an unreadable result only means that nothing is
    // carried over.
    return;
  }
  // A missing "drive" argument gives no value, which never equals the entry's drive, so it stops
  // here too.
  if (entry.isDirectory() || textMember(arguments, "drive") != entry.drive || !entry.head) return;
  memory_.unchangedContent(entry.drive, *expected, *entry.head);
  if (disk_) disk_->unchangedContent(entry.drive, *expected, *entry.head);
}

void ContentWriter::rememberCommittedWrite(const std::string& drive,
                                           const std::optional<std::string>& previous,
                                           const std::string& version, std::int64_t offset,
                                           ByteView data) const {
  memory_.committedWrite(drive, previous, version, offset, data);
  if (disk_) {
    // The key covers exactly the written bytes under the new head: 100 bytes at offset 50 are
    // filed as offset 50, length 100. The bytes are copied below because data is only a view, and
    // its owner may release them before the store runs.
    const RangeKey key{drive, version, offset, static_cast<std::int64_t>(data.size())};
    // Stored on the disk cache's own thread: an upload's step ends with its receipt, and the
    // stores of a run of uploads go to disk together.
    disk_->insertLater(SharedBytes::owning(Bytes(data.begin(), data.end())), key, std::nullopt);
  }
}

}  // namespace kessa
