// The readers of the JSON the write journal takes from files: the upload activity list, the
// app's retry request and a stored journal request. Any bytes must give a value or DecodingError.
#include "KessaCore/journal/FileSyncActivity.h"
#include "KessaCore/journal/JournalRequest.h"
#include "KessaCore/journal/JournalRetryRequest.h"
#include "tests/fuzz/FuzzTarget.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const kessa::ByteView bytes(data, size);
  try {
    kessa::FileSyncActivity::parse(bytes);
  } catch (const kessa::DecodingError&) {
  }
  try {
    kessa::JournalRequest::fromStoredForm(bytes);
  } catch (const kessa::DecodingError&) {
  }
  try {
    kessa::JournalRetryRequest::fromJson(kessa::json::parse(bytes));
  } catch (const kessa::DecodingError&) {
  }
  return 0;
}
