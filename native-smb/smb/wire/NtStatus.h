// The NT status values the server answers with, as published for SMB: they travel in every reply
// header and never change.
#pragma once

#include <cstdint>

namespace smb {

enum class NtStatus : std::uint32_t {
  kSuccess = 0x00000000,
  kPending = 0x00000103,
  kNotifyEnumDir = 0x0000010C,
  kBufferOverflow = 0x80000005,
  kNoMoreFiles = 0x80000006,
  kNotImplemented = 0xC0000002,
  kInvalidInfoClass = 0xC0000003,
  kInvalidParameter = 0xC000000D,
  kInvalidDeviceRequest = 0xC0000010,
  kEndOfFile = 0xC0000011,
  kMoreProcessingRequired = 0xC0000016,
  kInvalidLockRange = 0xC000001E,
  kAccessDenied = 0xC0000022,
  kObjectNameInvalid = 0xC0000033,
  kObjectNameNotFound = 0xC0000034,
  kObjectNameCollision = 0xC0000035,
  kFileLockConflict = 0xC0000054,
  kLockNotGranted = 0xC0000055,
  kLogonFailure = 0xC000006D,
  kRangeNotLocked = 0xC000007E,
  kDiskFull = 0xC000007F,
  kInsufficientResources = 0xC000009A,
  kMediaWriteProtected = 0xC00000A2,
  kFileIsADirectory = 0xC00000BA,
  kNotSupported = 0xC00000BB,
  kNetworkNameDeleted = 0xC00000C9,
  kBadNetworkName = 0xC00000CC,
  kUnexpectedIoError = 0xC00000E9,
  kNotADirectory = 0xC0000103,
  kCancelled = 0xC0000120,
  kFileClosed = 0xC0000128,
  kUserSessionDeleted = 0xC0000203,
};

}  // namespace smb
