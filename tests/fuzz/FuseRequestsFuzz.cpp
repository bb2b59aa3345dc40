// The FUSE front end's requests as the kernel sends them, below libfuse: each input is a run of
// requests laid out in the kernel's message format and handed to libfuse's own request
// processing, which calls the front end's operations; the replies go to a channel of the test's
// own instead of /dev/fuse. The session starts with the kernel's INIT. Each request is: an
// opcode byte (one of the operations the front end serves, chosen by its value), a byte
// choosing a node among those the replies have handed out (for names, listings and renames a
// folder, the root first; for an open a file; for the rest its lowest bit chooses the kind), a
// byte choosing an open handle the replies have handed out, a two-byte little-endian length,
// then that many bytes from which the request's fields (sizes, offsets, flags, times, modes) and
// names are taken. Like the kernel, the target only names nodes and handles it was given, of the
// kind the request needs, forgets no more lookups than it was given, and sends names of 1 to
// 1024 bytes without "/" or NUL (never "." or ".."). The file system lives in memory, keeps times
// as the journal host keeps them (seconds as a double), and starts with one folder and one file.
#include <fcntl.h>
#include <linux/fuse.h>
#include <sys/stat.h>
#include <sys/uio.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "native-smb/fuse/FuseOperations.h"
#include "tests/fuzz/FuzzTarget.h"
#include "tests/fuzz/MemoryFilesystem.h"

namespace {

constexpr std::uint32_t kOpcodes[] = {
    FUSE_LOOKUP,     FUSE_FORGET,   FUSE_BATCH_FORGET, FUSE_GETATTR,    FUSE_SETATTR,
    FUSE_MKNOD,      FUSE_MKDIR,    FUSE_UNLINK,       FUSE_RMDIR,      FUSE_RENAME2,
    FUSE_OPEN,       FUSE_READ,     FUSE_WRITE,        FUSE_STATFS,     FUSE_RELEASE,
    FUSE_FSYNC,      FUSE_SETXATTR, FUSE_GETXATTR,     FUSE_LISTXATTR,  FUSE_REMOVEXATTR,
    FUSE_FLUSH,      FUSE_OPENDIR,  FUSE_READDIR,      FUSE_RELEASEDIR, FUSE_CREATE,
    FUSE_READDIRPLUS};

// The most bytes the kernel asks one READ for, and the longest name it passes on.
constexpr std::uint32_t kLargestRead = 1 << 20;
constexpr std::size_t kLongestName = 1024;

// The request's fields, taken from its bytes in order; zeros once they run out.
class Fields {
 public:
  explicit Fields(kessa::ByteView bytes) : bytes_(bytes) {}

  std::uint64_t number(std::size_t width) {
    std::uint64_t value = 0;
    for (std::size_t index = 0; index < width && at_ < bytes_.size(); ++index) {
      value |= static_cast<std::uint64_t>(bytes_[at_++]) << (8 * index);
    }
    return value;
  }
  std::uint32_t u32() { return static_cast<std::uint32_t>(number(4)); }
  std::uint64_t u64() { return number(8); }

  // A name as the kernel passes one: 1 to `longest` bytes, none of them "/" or NUL, not "."
  // nor "..".
  std::string name(std::size_t longest = kLongestName) {
    const std::size_t length = 1 + number(2) % longest;
    std::string name;
    while (name.size() < length) {
      const char byte = at_ < bytes_.size() ? static_cast<char>(bytes_[at_++]) : 'n';
      name += byte == '/' || byte == '\0' ? 'x' : byte;
    }
    if (name == "." || name == "..") name = "x";
    return name;
  }
  kessa::ByteView rest() const { return bytes_.subspan(at_); }

 private:
  kessa::ByteView bytes_;
  std::size_t at_ = 0;
};

// What the kernel knows: the nodes handed out with their lookups and kinds, and the open
// handles.
struct Kernel {
  std::map<std::uint64_t, std::uint64_t> lookups = {{FUSE_ROOT_ID, 1}};
  std::set<std::uint64_t> directories = {FUSE_ROOT_ID};  // as their last attributes said
  std::vector<std::uint64_t> files;
  std::vector<std::uint64_t> folders;

  // One of the known nodes of the kind asked, or 0 when there is none.
  std::uint64_t node(std::uint8_t choice, bool directory) const {
    std::vector<std::uint64_t> known;
    for (const auto& [node, count] : lookups) {
      if ((directories.count(node) != 0) == directory) known.push_back(node);
    }
    return known.empty() ? 0 : known[choice % known.size()];
  }
  void handedOut(const fuse_entry_out& entry) {
    if (entry.nodeid == 0) return;
    ++lookups[entry.nodeid];
    if (S_ISDIR(entry.attr.mode)) {
      directories.insert(entry.nodeid);
    } else {
      directories.erase(entry.nodeid);
    }
  }
  void forgot(std::uint64_t node, std::uint64_t count) {
    if (node == FUSE_ROOT_ID) return;
    const auto found = lookups.find(node);
    found->second -= count;
    if (found->second == 0) lookups.erase(found);
  }
};

// The last reply libfuse wrote (its custom channel is handed the session's user data, the
// operations, so the reply goes here).
std::vector<std::uint8_t> lastReply;

ssize_t capture(int, iovec* parts, int count, void*) {
  lastReply.clear();
  ssize_t total = 0;
  for (int index = 0; index < count; ++index) {
    const auto* bytes = static_cast<const std::uint8_t*>(parts[index].iov_base);
    lastReply.insert(lastReply.end(), bytes, bytes + parts[index].iov_len);
    total += static_cast<ssize_t>(parts[index].iov_len);
  }
  return total;
}

ssize_t nothingToRead(int, void*, std::size_t, void*) { return 0; }

template <class Header>
void append(std::vector<std::uint8_t>& body, const Header& header) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(&header);
  body.insert(body.end(), bytes, bytes + sizeof header);
}

void appendName(std::vector<std::uint8_t>& body, const std::string& name) {
  body.insert(body.end(), name.begin(), name.end());
  body.push_back(0);
}

// The successful reply's body after its header, or nothing.
kessa::ByteView replied() {
  if (lastReply.size() < sizeof(fuse_out_header)) return {};
  fuse_out_header header{};
  std::memcpy(&header, lastReply.data(), sizeof header);
  if (header.error != 0) return {};
  return kessa::ByteView(lastReply).subspan(sizeof header);
}

template <class Reply>
bool read(kessa::ByteView bytes, Reply& reply, std::size_t at = 0) {
  if (bytes.size() < at + sizeof reply) return false;
  std::memcpy(&reply, bytes.data() + at, sizeof reply);
  return true;
}

// Notes what a reply to `opcode` handed out, as the kernel does.
void learn(Kernel& kernel, std::uint32_t opcode) {
  const kessa::ByteView body = replied();
  fuse_entry_out entry{};
  fuse_open_out open{};
  switch (opcode) {
    case FUSE_LOOKUP:
    case FUSE_MKNOD:
    case FUSE_MKDIR:
      if (read(body, entry)) kernel.handedOut(entry);
      break;
    case FUSE_CREATE:
      if (read(body, entry) && read(body, open, sizeof entry)) {
        kernel.handedOut(entry);
        kernel.files.push_back(open.fh);
      }
      break;
    case FUSE_OPEN:
      if (read(body, open)) kernel.files.push_back(open.fh);
      break;
    case FUSE_OPENDIR:
      if (read(body, open)) kernel.folders.push_back(open.fh);
      break;
    case FUSE_READDIRPLUS:
      for (std::size_t at = 0;;) {
        fuse_direntplus item{};
        if (!read(body, item, at)) break;
        kernel.handedOut(item.entry_out);
        at += FUSE_DIRENTPLUS_SIZE(&item);
      }
      break;
    default:
      break;
  }
}

// The request body of `opcode` from `fields`; false for a request the kernel would not send now
// (a forget of a node it holds no lookup of).
bool bodyOf(std::uint32_t opcode, std::uint64_t node, std::uint64_t handle, Fields& fields,
            Kernel& kernel, std::vector<std::uint8_t>& body) {
  switch (opcode) {
    case FUSE_LOOKUP:
    case FUSE_UNLINK:
    case FUSE_RMDIR:
    case FUSE_REMOVEXATTR:
      appendName(body, fields.name(opcode == FUSE_REMOVEXATTR ? 255 : kLongestName));
      return true;
    case FUSE_FORGET: {
      if (node == FUSE_ROOT_ID) return false;
      fuse_forget_in forget{};
      forget.nlookup = 1 + fields.u64() % kernel.lookups.at(node);
      kernel.forgot(node, forget.nlookup);
      append(body, forget);
      return true;
    }
    case FUSE_BATCH_FORGET: {
      if (node == FUSE_ROOT_ID) return false;
      fuse_batch_forget_in batch{};
      batch.count = 1;
      fuse_forget_one one{};
      one.nodeid = node;
      one.nlookup = kernel.lookups.at(node);
      kernel.forgot(node, one.nlookup);
      append(body, batch);
      append(body, one);
      return true;
    }
    case FUSE_GETATTR: {
      fuse_getattr_in in{};
      in.getattr_flags = fields.u32() & FUSE_GETATTR_FH;
      in.fh = handle;
      append(body, in);
      return true;
    }
    case FUSE_SETATTR: {
      fuse_setattr_in in{};
      in.valid = fields.u32();
      in.fh = handle;
      in.size = fields.u64() & INT64_MAX;
      in.mtime = fields.u64();  // any 64-bit second, as utimensat(2) passes it on
      in.mtimensec = fields.u32() % 1000000000;
      in.mode = fields.u32();
      in.uid = fields.u32();
      in.gid = fields.u32();
      append(body, in);
      return true;
    }
    case FUSE_MKNOD: {
      fuse_mknod_in in{};
      in.mode = fields.u32();
      in.rdev = fields.u32();
      append(body, in);
      appendName(body, fields.name());
      return true;
    }
    case FUSE_MKDIR: {
      fuse_mkdir_in in{};
      in.mode = fields.u32();
      append(body, in);
      appendName(body, fields.name());
      return true;
    }
    case FUSE_RENAME2: {
      fuse_rename2_in in{};
      in.newdir = kernel.node(static_cast<std::uint8_t>(fields.u32()), true);
      in.flags = fields.u32() & 7;
      append(body, in);
      appendName(body, fields.name());
      appendName(body, fields.name());
      return true;
    }
    case FUSE_OPEN:
    case FUSE_OPENDIR: {
      fuse_open_in in{};
      in.flags = fields.u32();
      append(body, in);
      return true;
    }
    case FUSE_READ:
    case FUSE_READDIR:
    case FUSE_READDIRPLUS: {
      fuse_read_in in{};
      in.fh = handle;
      in.offset = fields.u64() & INT64_MAX;
      in.size = fields.u32() % (kLargestRead + 1);
      append(body, in);
      return true;
    }
    case FUSE_WRITE: {
      fuse_write_in in{};
      in.fh = handle;
      in.offset = fields.u64() & INT64_MAX;
      const kessa::ByteView data = fields.rest();
      in.size = static_cast<std::uint32_t>(data.size());
      append(body, in);
      body.insert(body.end(), data.begin(), data.end());
      return true;
    }
    case FUSE_STATFS:
      return true;
    case FUSE_RELEASE:
    case FUSE_RELEASEDIR: {
      std::erase(opcode == FUSE_RELEASE ? kernel.files : kernel.folders, handle);
      fuse_release_in in{};
      in.fh = handle;
      append(body, in);
      return true;
    }
    case FUSE_FSYNC: {
      fuse_fsync_in in{};
      in.fh = handle;
      in.fsync_flags = fields.u32() & 1;
      append(body, in);
      return true;
    }
    case FUSE_FLUSH: {
      fuse_flush_in in{};
      in.fh = handle;
      append(body, in);
      return true;
    }
    case FUSE_SETXATTR: {
      const std::string name = fields.name(255);
      const std::uint32_t flags = fields.u32() & 3;
      const kessa::ByteView value = fields.rest();
      // Without FUSE_SETXATTR_EXT the kernel sends the first two members alone.
      const std::uint32_t head[2] = {static_cast<std::uint32_t>(value.size()), flags};
      append(body, head);
      appendName(body, name);
      body.insert(body.end(), value.begin(), value.end());
      return true;
    }
    case FUSE_GETXATTR:
    case FUSE_LISTXATTR: {
      fuse_getxattr_in in{};
      in.size = fields.u32() % 65537;
      append(body, in);
      if (opcode == FUSE_GETXATTR) appendName(body, fields.name(255));
      return true;
    }
    case FUSE_CREATE: {
      fuse_create_in in{};
      in.flags = fields.u32();
      in.mode = fields.u32();
      append(body, in);
      appendName(body, fields.name());
      return true;
    }
    default:
      return false;
  }
}

void send(fuse_session* session, Kernel& kernel, std::uint32_t opcode, std::uint64_t node,
          std::uint64_t unique, const std::vector<std::uint8_t>& body) {
  std::vector<std::uint8_t> message(sizeof(fuse_in_header));
  message.insert(message.end(), body.begin(), body.end());
  fuse_in_header header{};
  header.len = static_cast<std::uint32_t>(message.size());
  header.opcode = opcode;
  header.unique = unique;
  header.nodeid = node;
  header.pid = 1;
  std::memcpy(message.data(), &header, sizeof header);
  lastReply.clear();
  fuse_buf buffer{};
  buffer.size = message.size();
  buffer.mem = message.data();
  fuse_session_process_buf(session, &buffer);
  learn(kernel, opcode);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static fuzz::MemoryFilesystem files;
  files.reset();
  fusefront::FuseOperations operations(files, [](const std::string&) {});
  const char* arguments[] = {"fuzz"};
  fuse_args args = FUSE_ARGS_INIT(1, const_cast<char**>(arguments));
  fuse_session* session = fuse_session_new(&args, &fusefront::FuseOperations::table(),
                                           sizeof(fuse_lowlevel_ops), &operations);
  fuse_opt_free_args(&args);
  if (session == nullptr) return 0;
  Kernel kernel;
  fuse_custom_io io{};
  io.writev = capture;
  io.read = nothingToRead;
  struct Ending {
    fuse_session* session;
    ~Ending() { fuse_session_destroy(session); }
  } ending{session};
  // The descriptor only stands in for /dev/fuse: libfuse closes it with the session.
  if (fuse_session_custom_io(session, &io, ::open("/dev/null", O_RDWR | O_CLOEXEC)) != 0) return 0;

  std::uint64_t unique = 1;
  std::vector<std::uint8_t> init;
  fuse_init_in start{};
  start.major = FUSE_KERNEL_VERSION;
  start.minor = 31;
  start.max_readahead = 131072;
  append(init, start);
  send(session, kernel, FUSE_INIT, 0, unique++, init);

  kessa::ByteView rest(data, size);
  while (rest.size() >= 5) {
    const std::uint32_t opcode = kOpcodes[rest[0] % std::size(kOpcodes)];
    // Names are looked up, made, removed and renamed in folders, files opened, folders listed.
    const bool inFolder = opcode == FUSE_LOOKUP || opcode == FUSE_MKNOD || opcode == FUSE_MKDIR ||
                          opcode == FUSE_UNLINK || opcode == FUSE_RMDIR || opcode == FUSE_RENAME2 ||
                          opcode == FUSE_CREATE || opcode == FUSE_OPENDIR;
    const bool directory = inFolder || (opcode != FUSE_OPEN && rest[1] % 2 == 1);
    const std::uint64_t node = kernel.node(rest[1] / 2, directory);
    const bool folderHandle =
        opcode == FUSE_READDIR || opcode == FUSE_READDIRPLUS || opcode == FUSE_RELEASEDIR;
    const std::vector<std::uint64_t>& open = folderHandle ? kernel.folders : kernel.files;
    const std::uint64_t handle = open.empty() ? 0 : open[rest[2] % open.size()];
    const std::size_t length = std::min<std::size_t>(rest[3] | (rest[4] << 8), rest.size() - 5);
    Fields fields(rest.subspan(5, length));
    rest = rest.subspan(5 + length);
    // The kernel reads, writes and releases only the handles it opened.
    const bool needsHandle = opcode == FUSE_READ || opcode == FUSE_WRITE ||
                             opcode == FUSE_RELEASE || opcode == FUSE_FLUSH ||
                             opcode == FUSE_FSYNC || folderHandle;
    if ((needsHandle && open.empty()) || node == 0) continue;
    std::vector<std::uint8_t> body;
    if (!bodyOf(opcode, node, handle, fields, kernel, body)) continue;
    send(session, kernel, opcode, node, unique++, body);
  }
  // The kernel releases what is still open when the mount goes.
  for (const std::uint32_t opcode : {FUSE_RELEASE, FUSE_RELEASEDIR}) {
    for (const std::uint64_t handle :
         std::vector<std::uint64_t>(opcode == FUSE_RELEASE ? kernel.files : kernel.folders)) {
      fuse_release_in in{};
      in.fh = handle;
      std::vector<std::uint8_t> body;
      append(body, in);
      send(session, kernel, opcode, FUSE_ROOT_ID, unique++, body);
    }
  }
  return 0;
}
