// The readers of the import archive's records: a checkpoint (with its pending request and
// operation), a node (with its fingerprint and staged entry) and a job. What reads back is
// written again and read once more, and a checkpoint is checked against no nodes.
#include "KessaCore/records/KessaFailure.h"
#include "KessaCore/transfers/import/ImportCheckpoint.h"
#include "KessaCore/transfers/import/ImportJob.h"
#include "tests/fuzz/FuzzTarget.h"

namespace {

template <class Record>
void readAndRewrite(const kessa::Json& value) {
  try {
    const Record record = Record::fromJson(value);
    if (!(Record::fromJson(record.toJson()) == record)) __builtin_trap();
  } catch (const kessa::DecodingError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kessa::Json value;
  try {
    value = kessa::json::parse(kessa::ByteView(data, size));
  } catch (const kessa::DecodingError&) {
    return 0;
  }
  readAndRewrite<kessa::ImportCheckpoint>(value);
  readAndRewrite<kessa::ImportNode>(value);
  readAndRewrite<kessa::ImportJob>(value);
  try {
    kessa::ImportCheckpoint::fromJson(value).validate({});
  } catch (const kessa::DecodingError&) {
  } catch (const kessa::KessaFailure&) {
  }
  return 0;
}
