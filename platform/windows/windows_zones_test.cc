#include "platform/windows/windows_zones.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/case_name.h"

namespace {

using sys::windows::zoneNames;

struct ZoneCase {
  const char* windowsName;
  const char* standard;
  const char* daylight;
};

class WindowsZones : public ::testing::TestWithParam<ZoneCase> {};

// The names of the IANA zone that each Windows zone stands for, as a Linux
// run there names its entries; Wine maps these TZ values to them.
TEST_P(WindowsZones, CarryTheNamesOfTheirIanaZone) {
  const sys::windows::ZoneNames* names = zoneNames(GetParam().windowsName);
  ASSERT_NE(names, nullptr) << GetParam().windowsName;
  EXPECT_EQ(names->standard, GetParam().standard);
  EXPECT_EQ(names->daylight, GetParam().daylight);
}

INSTANTIATE_TEST_SUITE_P(Zones, WindowsZones,
                         ::testing::Values(ZoneCase{"Eastern Standard Time", "EST", "EDT"},
                                           ZoneCase{"GMT Standard Time", "GMT", "BST"},
                                           ZoneCase{"Greenwich Standard Time", "GMT", ""},
                                           ZoneCase{"UTC", "UTC", ""},
                                           ZoneCase{"Tokyo Standard Time", "JST", ""},
                                           ZoneCase{"AUS Eastern Standard Time", "AEST", "AEDT"}),
                         [](const ::testing::TestParamInfo<ZoneCase>& info) {
                           return support::caseName(info.param.windowsName);
                         });

TEST(WindowsZoneLookup, KnowsNoZoneWithoutAMapping) {
  EXPECT_EQ(zoneNames("Nowhere Standard Time"), nullptr);
  EXPECT_EQ(zoneNames(""), nullptr);
  EXPECT_EQ(zoneNames("eastern standard time"), nullptr);  // registry keys as written
}

}  // namespace
