// The srvsvc named pipe of IPC$ behind one open handle: binds, answers NetrShareEnum requests
// and queues the reply PDUs until READs take them. Every WRITE (or transceive) carries one PDU
// and replaces the queue. Belongs to one connection: one operation at a time.
//
// States: unbound -> bound (a bind; a later bind binds again with its new fragment size).
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "native-smb/smb/rpc/ShareEnum.h"
#include "platform/Bytes.h"

namespace smb {

class SrvsvcPipe {
 public:
  // The pipe's one name, compared without letter case.
  static constexpr const char* kName = "srvsvc";

  // Lists the shares the caller's user may see; called only for a NetrShareEnum request.
  using ShareLister = std::function<std::vector<ShareEnum::Entry>()>;

  explicit SrvsvcPipe(std::string name) : name_(std::move(name)) {}

  // The reply PDUs to one input PDU: none for an unusable PDU; the bind acknowledgement for a
  // bind; a protocol-error fault for a request before any bind, a NetrShareEnum stub without a
  // readable level, and any other PDU type; an operation-range fault for another operation;
  // else the listing of `shares()` as response fragments.
  std::vector<kessa::Bytes> answer(kessa::ByteView input, const ShareLister& shares);

  // WRITE: the queue becomes answer(input, shares), dropping replies not yet read.
  void write(kessa::ByteView input, const ShareLister& shares);

  // FSCTL_PIPE_TRANSCEIVE: the queue becomes answer(input, shares), and its first reply is
  // taken as READ takes it with `maxOutput`. None when there is no reply; else the bytes and
  // whether more stays queued for READ.
  struct Transceived {
    kessa::Bytes output;
    bool more = false;
  };
  std::optional<Transceived> transceive(kessa::ByteView input, const ShareLister& shares,
                                        std::size_t maxOutput);

  // READ of at most `length` bytes: the first queued PDU, or its first `length` bytes (the rest
  // stays first in the queue). None when the queue is empty.
  std::optional<kessa::Bytes> read(std::size_t length);

  const std::string& name() const { return name_; }

 private:
  const std::string name_;
  bool bound_ = false;
  std::size_t maxFrag_ = 0;
  std::deque<kessa::Bytes> out_;
};

}  // namespace smb
