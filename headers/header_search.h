// The search for a message's From, To and Date lines over the message as a
// stream of blocks of any size, with memory bounded whatever the message's
// size: it gives exactly the values that the whole-text lookup (gPart)
// gives on the same bytes, and can tell when no later byte could change
// them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace postvane {

// What the lookup gives for a line it does not find.
inline constexpr std::string_view kNotFound = "NotFound";

// A raw value (the bytes after "<name>: " up to the line's end) longer than
// this is cut here, far above any real header line.
inline constexpr std::size_t kMaxRawValue = std::size_t{1} << 20;

struct HeaderValues {
  std::string from, to, date;
};

class HeaderSearch {
 public:
  HeaderSearch() = default;
  // It points into itself at the value being read.
  HeaderSearch(const HeaderSearch&) = delete;
  HeaderSearch& operator=(const HeaderSearch&) = delete;

  // The next bytes of the message, right after those fed before.
  void feed(std::string_view block);
  // Whether the exact pattern of each of the three names has been found and
  // its line has ended: nothing that follows can change the values.
  bool complete() const;
  // The values for the bytes fed so far, as if the message ended there.
  HeaderValues values() const;

 private:
  // One value being looked for: the first line of its exact pattern, and
  // the first line of the lower-case one, which counts only without the
  // exact one.
  struct Found {
    // Spelt out: Clang 14 cannot use member initialisers of a class nested
    // in one that is still incomplete.
    Found() : size(0), lastIsCr(false), ended(false) {}
    std::string raw;     // at most kMaxRawValue bytes of the line
    std::uint64_t size;  // every byte of the line, up to its line feed
    bool lastIsCr;
    bool ended;  // its line feed came
  };
  struct Wanted {
    std::optional<Found> exact, lower;
  };

  std::size_t atLineStart(std::string_view block, std::size_t at);
  std::size_t inValue(std::string_view block, std::size_t at);
  std::string valueOf(const Wanted& wanted) const;

  std::array<Wanted, 3> wanted_;  // From, To, Date
  // Where the search is: at the start of a line, whose first bytes are kept
  // until they decide whether it begins with a pattern (the text counts as
  // if it began with a line feed); inside a value; or skipping the rest of
  // a line that matters no more.
  enum class Place { lineStart, value, restOfLine } place_ = Place::lineStart;
  std::string head_;
  Found* value_ = nullptr;
};

// The search over a whole text fed in blocks of `block` bytes; for tests and
// the fuzz target, which compare it with gPart.
HeaderValues searchInBlocks(std::string_view text, std::size_t block);

// The value of a matched line as the lookup gives it: inside the first
// angle brackets if it has any, trimmed.
std::string finishedValue(std::string_view raw);

}  // namespace postvane
