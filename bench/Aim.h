// What a printed figure of a benchmark must reach: at most or at least a bound, or nothing (a
// figure shown for what it tells, which no aim was set for). Immutable; safe for concurrent use.
#pragma once

#include <cstdio>
#include <string>

namespace kessa {

class Aim {
 public:
  static Aim atMost(double bound) { return Aim(Kind::kAtMost, bound); }
  static Aim atLeast(double bound) { return Aim(Kind::kAtLeast, bound); }
  static Aim none() { return Aim(Kind::kNone, 0); }

  bool set() const { return kind_ != Kind::kNone; }
  // Whether `figure` reaches the bound; true when no aim is set.
  bool met(double figure) const {
    switch (kind_) {
      case Kind::kAtMost:
        return figure <= bound_;
      case Kind::kAtLeast:
        return figure >= bound_;
      case Kind::kNone:
        break;
    }
    return true;
  }
  // "aim: at most 1.5", "aim: at least 0.8" or "no aim", as the figure's line shows it.
  std::string text() const {
    if (kind_ == Kind::kNone) return "no aim";
    char bound[32];
    std::snprintf(bound, sizeof bound, "%g", bound_);
    return std::string(kind_ == Kind::kAtMost ? "aim: at most " : "aim: at least ") + bound;
  }

 private:
  enum class Kind { kNone, kAtMost, kAtLeast };
  Aim(Kind kind, double bound) : kind_(kind), bound_(bound) {}

  Kind kind_;
  double bound_;
};

}  // namespace kessa
