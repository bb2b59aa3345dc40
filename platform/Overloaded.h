// One visitor made of several lambdas, for std::visit over a variant's cases. Header only.
#pragma once

namespace kessa {

template <class... Visitors>
struct Overloaded : Visitors... {
  using Visitors::operator()...;
};
// Spelled out for compilers without deduction for aggregates.
template <class... Visitors>
Overloaded(Visitors...) -> Overloaded<Visitors...>;

}  // namespace kessa
