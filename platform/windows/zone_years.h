// The rules of the local zone by year. Windows keeps a zone's daylight-saving
// dates for each year in which they changed (the registry's "Dynamic DST"),
// so a date of 2006 in New York converts by the rules of 2006, not by
// today's. Each year's rules are asked of the system once and kept, so that
// a run's requests do not grow with its messages; a year for which the
// system has none takes the present rules. Header-only and pure, so that
// the choice is tested on any machine.
#pragma once

#include <functional>
#include <optional>
#include <unordered_map>
#include <utility>

namespace sys::windows {

// The years that Windows' calendar (SYSTEMTIME) holds.
constexpr int kFirstWindowsYear = 1601;
constexpr int kLastWindowsYear = 30827;

template <class Rules>
class RulesByYear {
 public:
  // `ask(year, rules)` asks the system for the rules of `year`; false where
  // it has none.
  using Ask = std::function<bool(int year, Rules& rules)>;

  RulesByYear(Rules present, Ask ask) : present_(std::move(present)), ask_(std::move(ask)) {}

  // The rules of `year`: the system's, asked once, or the present ones.
  const Rules& of(int year) {
    if (year < kFirstWindowsYear || year > kLastWindowsYear) return present_;
    auto known = years_.find(year);
    if (known == years_.end()) {
      Rules rules{};
      bool found = ask_(year, rules);
      known =
          years_.emplace(year, found ? std::optional<Rules>(std::move(rules)) : std::nullopt).first;
    }
    return known->second ? *known->second : present_;
  }

 private:
  Rules present_;
  Ask ask_;
  // By year; nothing where the system had no rules. A map's entries stay
  // where they are, so the rules handed out stay valid.
  std::unordered_map<int, std::optional<Rules>> years_;
};

}  // namespace sys::windows
