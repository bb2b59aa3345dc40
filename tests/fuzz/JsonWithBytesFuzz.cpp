// The reader of JSON objects that carry a long base64 member (mount requests and replies) fed
// any bytes, compared with the plain reading of the same text: the two must always agree, on
// what is refused as well as on what is read, also when the bytes go into a caller's buffer. Each
// object read is written again with its bytes, which must give the JSON writer's text.
#include <cstdio>
#include <cstdlib>

#include "tests/fuzz/FuzzTarget.h"
#include "tests/support/JsonWithBytesReference.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string fast = kessa::testing::fastOutcome(text, "bytes");
  const std::string plain = kessa::testing::referenceOutcome(text, "bytes");
  if (fast != plain) {
    std::fprintf(stderr, "readings differ:\n  cut:   %s\n  plain: %s\n", fast.c_str(),
                 plain.c_str());
    std::abort();
  }
  // Read straight into a caller's buffer of a size the input picks: the same reading.
  const std::string placed = kessa::testing::placedOutcome(text, "bytes", size % 97);
  if (placed != plain) {
    std::fprintf(stderr, "readings differ:\n  placed: %s\n  plain:  %s\n", placed.c_str(),
                 plain.c_str());
    std::abort();
  }
  if (fast == "refused") return 0;
  const kessa::JsonWithBytes read = kessa::JsonWithBytes::parse(
      kessa::ByteView(reinterpret_cast<const std::uint8_t*>(data), size), "bytes");
  if (!read.value.is_object()) return 0;
  const std::string wrong =
      kessa::testing::writeDisagreement(read.value, "bytes", read.bytes.value_or(kessa::Bytes{}));
  if (!wrong.empty()) {
    std::fprintf(stderr, "writing differs: %s\n", wrong.c_str());
    std::abort();
  }
  return 0;
}
