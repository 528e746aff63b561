#include "platform/windows/zone_years.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

using sys::windows::RulesByYear;

// A zone's rules, reduced to the day on which daylight-saving time starts.
struct Rules {
  std::string start;
};

// What the system knows: New York's start of daylight-saving time by the
// years in which it changed, as Windows' registry keeps them.
struct System {
  std::map<int, Rules> years = {{2006, {"first Sunday of April"}},
                                {2007, {"second Sunday of March"}}};
  std::vector<int> asked;

  RulesByYear<Rules> zone() {
    return RulesByYear<Rules>({"present: second Sunday of March"}, [this](int year, Rules& rules) {
      asked.push_back(year);
      auto found = years.find(year);
      if (found == years.end()) return false;
      rules = found->second;
      return true;
    });
  }
};

struct YearCase {
  int year;
  std::string start;
};

// A date converts by its own year's rules where the system has them, by the
// present ones elsewhere.
TEST(ZoneYears, EachYearTakesItsOwnRulesOrThePresentOnes) {
  System system;
  RulesByYear<Rules> zone = system.zone();
  const std::vector<YearCase> cases = {
      {2006, "first Sunday of April"},
      {2007, "second Sunday of March"},
      {1995, "present: second Sunday of March"},  // none before the first year kept
      {1600, "present: second Sunday of March"},  // before Windows' calendar
      {30828, "present: second Sunday of March"},
  };
  for (const YearCase& c : cases) EXPECT_EQ(zone.of(c.year).start, c.start) << c.year;
  EXPECT_EQ(system.asked, (std::vector<int>{2006, 2007, 1995})) << "outside Windows' years, no ask";
}

// A folder of 100,000 messages of a few years asks the system once a year,
// whether it had rules for that year or not.
TEST(ZoneYears, AskTheSystemOnceForEachYear) {
  System system;
  RulesByYear<Rules> zone = system.zone();
  for (int message = 0; message < 1000; ++message) {
    for (int year : {2006, 1995, 2026}) zone.of(year);
  }
  EXPECT_EQ(system.asked, (std::vector<int>{2006, 1995, 2026}));
  const Rules& first = zone.of(2006);
  for (int year = 1601; year < 1700; ++year) zone.of(year);
  EXPECT_EQ(&first, &zone.of(2006)) << "rules handed out stay valid as years are added";
}

}  // namespace
