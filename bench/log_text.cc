// What one log text costs on this system: the native system's appendOnce,
// the very call through which the run writes every text (the log opened
// for appending under the own-link rule, a look at what was opened, one
// write, the close). Built by bench/wine for Linux and for Windows; under
// Wine the open, the first use of the handle and the close are each a
// round trip to Wine's server.
//
// postvane_log_text [COUNT]: appends COUNT texts (default 5000) to
// Postvane.log in the working folder and prints the microseconds a text
// took.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "platform/system.h"

namespace {

constexpr std::string_view kText =
    "File Copied: msg-000001.eml To: AllMails 2026-12-21/anna.berg@example.com/"
    "2010-01-04-090007-R.eml\r\n";

}  // namespace

int main(int argc, char** argv) {
  long count = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 5000;
  if (count <= 0) return 2;
  sys::Files& files = sys::realSystem().files;
  auto start = std::chrono::steady_clock::now();
  for (long i = 0; i < count; ++i) {
    if (sys::Error error = files.appendOnce("Postvane.log", kText)) {
      std::fprintf(stderr, "postvane_log_text: %s\n", error.message().c_str());
      return 1;
    }
  }
  std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
  std::printf("%.1f\n", took.count() / static_cast<double>(count));
  return 0;
}
