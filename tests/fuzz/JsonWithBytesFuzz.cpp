// The reader of JSON objects that carry a long base64 member (mount requests and replies) fed
// any bytes, compared with the plain reading of the same text: the two must always agree, on
// what is refused as well as on what is read.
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
  return 0;
}
