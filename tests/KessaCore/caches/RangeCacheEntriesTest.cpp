// The entry store of the range cache against a plain model of least-recently-used eviction:
// random stores and uses, compared after every step.
#include <gtest/gtest.h>

#include <algorithm>
#include <list>
#include <random>

#include "KessaCore/caches/RangeCacheEntries.h"

namespace kessa {
namespace {

// The obvious implementation: a list of (offset, size) keys in order of use, most recent last.
// Entries of one offset with different sizes are different entries, as in the cache.
class ModelEntries {
 public:
  using Entry = std::pair<std::int64_t, std::int64_t>;

  explicit ModelEntries(std::int64_t limit) : limit_(limit) {}

  void store(std::int64_t offset, std::int64_t size) {
    drop(std::find(order_.begin(), order_.end(), Entry(offset, size)));
    while (used_ + size > limit_ && !order_.empty()) drop(order_.begin());
    order_.emplace_back(offset, size);
    used_ += size;
  }
  // A use of `offset` uses the entry there that reaches farthest.
  void use(std::int64_t offset) {
    auto longest = order_.end();
    for (auto it = order_.begin(); it != order_.end(); ++it) {
      if (it->first == offset && (longest == order_.end() || it->second > longest->second)) {
        longest = it;
      }
    }
    if (longest != order_.end()) order_.splice(order_.end(), order_, longest);
  }
  bool holds(std::int64_t offset) const {
    return std::any_of(order_.begin(), order_.end(),
                       [&](const Entry& entry) { return entry.first == offset; });
  }
  std::size_t count() const { return order_.size(); }

 private:
  void drop(std::list<Entry>::iterator entry) {
    if (entry == order_.end()) return;
    used_ -= entry->second;
    order_.erase(entry);
  }

  std::int64_t limit_;
  std::int64_t used_ = 0;
  std::list<Entry> order_;
};

TEST(RangeCacheEntriesTest, EvictionFollowsTheOrderOfUseExactly) {
  constexpr std::int64_t kLimit = 40;
  RangeCacheEntries entries(kLimit, 1000, nullptr);
  ModelEntries model(kLimit);
  std::mt19937 random(20240611);
  // Offsets 100 apart, so entries never overlap and each offset names one entry.
  auto keyAt = [](std::int64_t slot, std::int64_t size) {
    return RangeKey{"drive", "v1", slot * 100, size};
  };
  for (int step = 0; step < 20'000; ++step) {
    const std::int64_t slot = random() % 30;
    if (random() % 3 == 0) {
      const std::int64_t size = 1 + random() % 8;
      entries.store(std::make_shared<const Bytes>(size, std::uint8_t(slot)), keyAt(slot, size));
      model.store(slot * 100, size);
    } else if (const auto* node = entries.covering(keyAt(slot, 1), slot * 100)) {
      std::vector<RangeCacheEntries::Piece> pieces;
      entries.take(*node, slot * 100, slot * 100 + 1, pieces);
      ASSERT_EQ(pieces.size(), 1u);
      EXPECT_EQ(pieces[0].bytes->front(), std::uint8_t(slot));
      model.use(slot * 100);
    }
    ASSERT_EQ(entries.count(), model.count()) << "step " << step;
    for (std::int64_t probe = 0; probe < 30; ++probe) {
      ASSERT_EQ(entries.covering(keyAt(probe, 1), probe * 100) != nullptr, model.holds(probe * 100))
          << "step " << step << ", slot " << probe;
    }
  }
}

}  // namespace
}  // namespace kessa
