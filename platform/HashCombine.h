// Folding several hashes into one, for the hash of a record with many fields.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>

namespace kessa {

template <class T>
void hashCombine(std::size_t& seed, const T& value) {
  seed ^= std::hash<T>{}(value) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

// An optional is folded as a present/absent marker, then its value when present.
template <class T>
void hashCombine(std::size_t& seed, const std::optional<T>& value) {
  hashCombine(seed, value.has_value());
  if (value) hashCombine(seed, *value);
}

}  // namespace kessa
