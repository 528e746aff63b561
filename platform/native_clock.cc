#include "platform/native_clock.h"

#include "platform/process.h"

namespace sys {

namespace {

// The same on every platform: each backend gives the native calls.
class NativeClock final : public Clock {
 public:
  std::tm localNow() override { return nativeLocalNow(); }
  const std::vector<ZoneEntry>& localZoneEntries() override { return nativeZoneEntries(); }
  LocalTime localTimeAt(std::int64_t unixSeconds) override {
    return nativeLocalTimeAt(unixSeconds);
  }
  std::int64_t monotonicMilliseconds() override { return sys::monotonicMilliseconds(); }
  bool stopRequested() override { return stopSignalled(); }
};

}  // namespace

Clock& nativeClock() {
  static NativeClock clock;
  return clock;
}

}  // namespace sys
