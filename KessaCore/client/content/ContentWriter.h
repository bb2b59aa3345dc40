// The write side of one client's content: journal requests and direct writes sent through the
// request path, and what the service accepted taught to both range caches (the written bytes
// and the untouched ranges of the previous version under the new head; the ranges of a version
// whose content a "metadata" or "rename" left unchanged under the new head). Memory learns
// first, the disk second: written bytes are handed to its store queue, which stores them after
// the call returns.
//
// Safe for concurrent use: constant after construction; the caches synchronize themselves and
// must outlive the writer.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "KessaCore/caches/DiskRangeCache.h"
#include "KessaCore/caches/RangeCache.h"
#include "KessaCore/journal/JournalRequest.h"
#include "KessaCore/records/FileEntry.h"
#include "KessaCore/records/UploadBodyProgress.h"
#include "platform/Bytes.h"
#include "platform/Json.h"
#include "platform/Uuid.h"

namespace kessa {

class ContentWriter {
 public:
  // One exchange of the request path, returning the body of a successful reply; throws the
  // request path's failures, and KessaFailure 0 for a reply too long to be an answer.
  using Send = std::function<Bytes(std::string_view path, std::string_view method, Bytes body,
                                   const std::map<std::string, std::string>& query,
                                   const std::optional<Uuid>& idempotencyKey,
                                   const UploadObserver& onUpload, std::stop_token stop)>;

  // `disk` may be absent.
  ContentWriter(RangeCache& memory, DiskRangeCache* disk, Send send);

  // Sends `request` with its id as idempotency key, a content request as PUT "v1/content" with
  // `onUpload`, any other as POST "v1/rpc"; returns the reply unchanged. A content reply teaches
  // the caches when "offset" is valid (ContentQuery::writeOffset) and its entry has a head; a
  // procedure reply when rememberUnchangedContent finds the content unchanged. Throws what
  // `send` throws, and, after the service accepted the request, DecodingError for a procedure
  // body that is not JSON or a content reply (with a valid offset) that is not a FileEntry.
  Bytes sendJournal(const JournalRequest& request, const UploadObserver& onUpload,
                    std::stop_token stop) const;

  // Writes `data` into `file` at `offset`, expecting its head, without idempotency key; returns
  // the entry after the write and teaches the caches when it has a head. Throws
  // ContentQuery::write's 400 before sending, what `send` throws, and DecodingError for a reply
  // that is not a FileEntry.
  FileEntry write(const FileEntry& file, std::int64_t offset, ByteView data,
                  std::stop_token stop) const;

  // After a successful `action` with `arguments` replied `result`: when the action is
  // "metadata" or "rename", "expected" is a non-empty text, the reply is the entry of a file
  // (not a folder) of the drive named by "drive" and it has a head, both caches serve the
  // ranges of "expected" for that head too. Otherwise nothing. Never fails.
  void rememberUnchangedContent(std::string_view action, const Json& arguments,
                                ByteView result) const;

 private:
  void rememberCommittedWrite(const std::string& drive, const std::optional<std::string>& previous,
                              const std::string& version, std::int64_t offset, ByteView data) const;

  // Constant after construction.
  RangeCache& memory_;
  DiskRangeCache* const disk_;
  const Send send_;
};

}  // namespace kessa
