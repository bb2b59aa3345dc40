/*
 * Wraps SQLite's current default file-system layer and registers itself as the new default. SQLite
 * enters through the vfs functions, which reach the owning object through pAppData; vfsOpen then
 * sets up a file whose own methods pass their calls to the wrapped file. Writes and syncs first
 * ask intercept(), which either lets them through or supplies the error code to return instead.
 * The armed state and the sleep counter are shared by all connections and guarded by one mutex,
 * which is released before the real I/O starts.
 */
#include "tests/support/FaultInjectingVfs.h"

#include <stdexcept>

namespace kessa::testing {
namespace {

// Our file: SQLite allocates szOsFile bytes, the underlying layer's file follows this header.
struct File {
  // Must stay the first member: SQLite holds a sqlite3_file pointer to this spot, and the casts
  // back to File rely on both having the same address.
  sqlite3_file base;
  sqlite3_file* real;
  FaultInjectingVfs* owner;
};

sqlite3_file* real(sqlite3_file* file) { return reinterpret_cast<File*>(file)->real; }
FaultInjectingVfs* owner(sqlite3_vfs* vfs) {
  return static_cast<FaultInjectingVfs*>(vfs->pAppData);
}

int fileClose(sqlite3_file* f) {
  sqlite3_file* r = real(f);
  // Null methods mean the underlying open left nothing to close, so there is no function to call
  // and closing succeeds.
  return r->pMethods != nullptr ? r->pMethods->xClose(r) : SQLITE_OK;
}
int fileRead(sqlite3_file* f, void* data, int amount, sqlite3_int64 offset) {
  return real(f)->pMethods->xRead(real(f), data, amount, offset);
}
int fileWrite(sqlite3_file* f, const void* data, int amount, sqlite3_int64 offset) {
  // Asked before the real write, so a failed call leaves the file's bytes untouched. The count
  // spans all files opened through this layer, so a database and its journal draw on the same
  // countdown.
  const int code = reinterpret_cast<File*>(f)->owner->intercept(FaultInjectingVfs::Call::write);
  if (code != SQLITE_OK) return code;
  return real(f)->pMethods->xWrite(real(f), data, amount, offset);
}
int fileTruncate(sqlite3_file* f, sqlite3_int64 size) {
  return real(f)->pMethods->xTruncate(real(f), size);
}
int fileSync(sqlite3_file* f, int flags) {
  const int code = reinterpret_cast<File*>(f)->owner->intercept(FaultInjectingVfs::Call::sync);
  if (code != SQLITE_OK) return code;
  return real(f)->pMethods->xSync(real(f), flags);
}
int fileSize(sqlite3_file* f, sqlite3_int64* size) {
  return real(f)->pMethods->xFileSize(real(f), size);
}
int fileLock(sqlite3_file* f, int level) { return real(f)->pMethods->xLock(real(f), level); }
int fileUnlock(sqlite3_file* f, int level) { return real(f)->pMethods->xUnlock(real(f), level); }
int fileCheckReserved(sqlite3_file* f, int* out) {
  return real(f)->pMethods->xCheckReservedLock(real(f), out);
}
int fileControl(sqlite3_file* f, int op, void* arg) {
  return real(f)->pMethods->xFileControl(real(f), op, arg);
}
int fileSectorSize(sqlite3_file* f) { return real(f)->pMethods->xSectorSize(real(f)); }
int fileDevice(sqlite3_file* f) { return real(f)->pMethods->xDeviceCharacteristics(real(f)); }
int fileShmMap(sqlite3_file* f, int region, int size, int extend, void volatile** out) {
  return real(f)->pMethods->xShmMap(real(f), region, size, extend, out);
}
int fileShmLock(sqlite3_file* f, int offset, int n, int flags) {
  return real(f)->pMethods->xShmLock(real(f), offset, n, flags);
}
void fileShmBarrier(sqlite3_file* f) { real(f)->pMethods->xShmBarrier(real(f)); }
int fileShmUnmap(sqlite3_file* f, int remove) {
  return real(f)->pMethods->xShmUnmap(real(f), remove);
}

// Version 2: no memory-mapped reads, so every read and write passes through the calls above.
const sqlite3_io_methods kMethods = {
    2,          fileClose,  fileRead,    fileWrite,         fileTruncate, fileSync,
    fileSize,   fileLock,   fileUnlock,  fileCheckReserved, fileControl,  fileSectorSize,
    fileDevice, fileShmMap, fileShmLock, fileShmBarrier,    fileShmUnmap, nullptr,
    nullptr,
};

int vfsOpen(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* outFlags) {
  auto* ours = reinterpret_cast<File*>(file);
  ours->owner = owner(vfs);
  // The underlying file lives in the same allocation, directly behind our header; the szOsFile set
  // in the constructor reserves the room for it.
  ours->real = reinterpret_cast<sqlite3_file*>(ours + 1);
  // Cleared before the open because the memory's earlier content can't be relied on: if the
  // underlying layer fails without setting methods, the test below still sees null.
  ours->real->pMethods = nullptr;
  sqlite3_vfs* under = ours->owner->underlying();
  const int code = under->xOpen(under, name, ours->real, flags, outFlags);
  // SQLite closes a file whose methods are set, even after a failed open.
  ours->base.pMethods = ours->real->pMethods != nullptr ? &kMethods : nullptr;
  return code;
}
int vfsDelete(sqlite3_vfs* vfs, const char* name, int syncDir) {
  sqlite3_vfs* under = owner(vfs)->underlying();
  return under->xDelete(under, name, syncDir);
}
int vfsAccess(sqlite3_vfs* vfs, const char* name, int flags, int* out) {
  sqlite3_vfs* under = owner(vfs)->underlying();
  return under->xAccess(under, name, flags, out);
}
int vfsFullPathname(sqlite3_vfs* vfs, const char* name, int size, char* out) {
  sqlite3_vfs* under = owner(vfs)->underlying();
  return under->xFullPathname(under, name, size, out);
}
int vfsRandomness(sqlite3_vfs* vfs, int size, char* out) {
  sqlite3_vfs* under = owner(vfs)->underlying();
  return under->xRandomness(under, size, out);
}
int vfsSleep(sqlite3_vfs* vfs, int microseconds) {
  // Counted before the sleep begins, so another thread watching sleeps() can see the connection
  // waiting while it still sleeps.
  owner(vfs)->slept();
  sqlite3_vfs* under = owner(vfs)->underlying();
  return under->xSleep(under, microseconds);
}
int vfsCurrentTime(sqlite3_vfs* vfs, double* out) {
  sqlite3_vfs* under = owner(vfs)->underlying();
  return under->xCurrentTime(under, out);
}
int vfsLastError(sqlite3_vfs* vfs, int size, char* out) {
  sqlite3_vfs* under = owner(vfs)->underlying();
  return under->xGetLastError(under, size, out);
}
int vfsCurrentTime64(sqlite3_vfs* vfs, sqlite3_int64* out) {
  sqlite3_vfs* under = owner(vfs)->underlying();
  return under->xCurrentTimeInt64(under, out);
}

}  // namespace

// The lookup has to come before the registration below: asked afterwards, SQLite would name this
// object as the default and the calls would forward to themselves.
FaultInjectingVfs::FaultInjectingVfs() : underlying_(sqlite3_vfs_find(nullptr)) {
  if (underlying_ == nullptr) throw std::runtime_error("SQLite has no default file-system layer");
  vfs_.iVersion = 2;
  // SQLite allocates this many bytes per file. With 8-byte pointers the header takes 24, so an
  // underlying size of 120 would give 144.
  vfs_.szOsFile = static_cast<int>(sizeof(File)) + underlying_->szOsFile;
  vfs_.mxPathname = underlying_->mxPathname;
  vfs_.zName = "kessa-fault-injection";
  vfs_.pAppData = this;
  vfs_.xOpen = vfsOpen;
  vfs_.xDelete = vfsDelete;
  vfs_.xAccess = vfsAccess;
  vfs_.xFullPathname = vfsFullPathname;
  vfs_.xRandomness = vfsRandomness;
  vfs_.xSleep = vfsSleep;
  vfs_.xCurrentTime = vfsCurrentTime;
  vfs_.xGetLastError = vfsLastError;
  vfs_.xCurrentTimeInt64 = vfsCurrentTime64;
  // SQLite keeps the pointer to vfs_ rather than a copy, so the object must stay at its address
  // while registered.
  if (sqlite3_vfs_register(&vfs_, /*makeDflt=*/1) != SQLITE_OK) {
    throw std::runtime_error("the fault-injecting layer could not be registered");
  }
}

// SQLite picks another registered layer as default once this one is gone.
FaultInjectingVfs::~FaultInjectingVfs() { sqlite3_vfs_unregister(&vfs_); }

// Replaces any earlier arming: the countdown restarts at nth and fired() reads false again, even
// if the previous fault was never reached.
void FaultInjectingVfs::arm(Call call, int nth, int code, Persistence persistence) {
  std::lock_guard lock(mutex_);
  armed_ = true;
  call_ = call;
  remaining_ = nth;
  code_ = code;
  persistence_ = persistence;
  fired_ = false;
}

// Leaves fired_ alone, so a test can disarm first and still ask whether the fault happened.
void FaultInjectingVfs::disarm() {
  std::lock_guard lock(mutex_);
  armed_ = false;
}

bool FaultInjectingVfs::fired() const {
  std::lock_guard lock(mutex_);
  return fired_;
}

int FaultInjectingVfs::sleeps() const {
  std::lock_guard lock(mutex_);
  return sleeps_;
}

void FaultInjectingVfs::slept() {
  std::lock_guard lock(mutex_);
  ++sleeps_;
}

int FaultInjectingVfs::intercept(Call call) {
  std::lock_guard lock(mutex_);
  // The order of the tests matters: the countdown drops only when armed and for the chosen kind.
  // Armed for the 3rd write, remaining_ goes 3, 2, 1 while two writes pass, then 0 on the third,
  // which fails; syncs in between change nothing.
  if (!armed_ || call != call_ || --remaining_ > 0) return SQLITE_OK;
  // When persistent it stays armed with remaining_ at 0, so the next matching call brings it to -1
  // and fails as well. A transient fault disarms itself here.
  armed_ = persistence_ == Persistence::persistent;
  fired_ = true;
  return code_;
}

}  // namespace kessa::testing
