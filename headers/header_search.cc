#include "headers/header_search.h"

#include <algorithm>
#include <cstring>

#include "headers/text.h"

namespace postvane {

namespace {

constexpr std::array<std::string_view, 3> kExact = {"From: ", "To: ", "Date: "};
constexpr std::array<std::string_view, 3> kLower = {"from: ", "to: ", "date: "};

// The position of the first line feed at or after `at`, or the block's size.
std::size_t nextFeed(std::string_view block, std::size_t at) {
  const void* feed = std::memchr(block.data() + at, '\n', block.size() - at);
  if (feed == nullptr) return block.size();
  return static_cast<std::size_t>(static_cast<const char*>(feed) - block.data());
}

std::string_view insideAngleBrackets(std::string_view s) {
  std::size_t open = s.find('<');
  if (open == std::string_view::npos) return s;
  std::size_t close = s.find('>', open + 1);
  if (close == std::string_view::npos) return s;
  return s.substr(open + 1, close - open - 1);
}

}  // namespace

std::string finishedValue(std::string_view raw) {
  return std::string(trimSpace(insideAngleBrackets(raw)));
}

void HeaderSearch::feed(std::string_view block) {
  std::size_t at = 0;
  while (at < block.size()) {
    switch (place_) {
      case Place::lineStart:
        at = atLineStart(block, at);
        break;
      case Place::value:
        at = inValue(block, at);
        break;
      case Place::restOfLine:
        at = nextFeed(block, at);
        if (at < block.size()) {
          place_ = Place::lineStart;
          ++at;
        }
        break;
    }
  }
}

// Takes the first bytes of a line until they begin a pattern still looked
// for, or can no longer begin one. A pattern straddling two blocks is
// completed by the next feed, since the head is kept.
std::size_t HeaderSearch::atLineStart(std::string_view block, std::size_t at) {
  while (at < block.size()) {
    char c = block[at++];
    if (c == '\n') {
      head_.clear();
      continue;
    }
    head_.push_back(c);
    bool mayBegin = false;
    for (std::size_t i = 0; i < wanted_.size(); ++i) {
      Wanted& w = wanted_[i];
      if (w.exact) continue;
      for (bool exact : {true, false}) {
        if (!exact && w.lower) continue;
        std::string_view pattern = exact ? kExact[i] : kLower[i];
        if (!pattern.starts_with(head_)) continue;
        if (head_.size() < pattern.size()) {
          mayBegin = true;
          continue;
        }
        value_ = &(exact ? w.exact : w.lower).emplace();
        place_ = Place::value;
        head_.clear();
        return at;
      }
    }
    if (!mayBegin) {
      place_ = Place::restOfLine;
      head_.clear();
      return at;
    }
  }
  return at;
}

// Keeps the value's bytes up to the bound and counts the rest, up to the
// line feed that ends it, which may come blocks later. As the whole-text
// lookup does, a carriage return right before the line feed is dropped.
std::size_t HeaderSearch::inValue(std::string_view block, std::size_t at) {
  Found& v = *value_;
  std::size_t feed = nextFeed(block, at);
  std::size_t taken = feed - at;
  std::size_t room = kMaxRawValue - v.raw.size();
  v.raw.append(block.substr(at, std::min(taken, room)));
  v.size += taken;
  if (taken > 0) v.lastIsCr = block[feed - 1] == '\r';
  if (feed == block.size()) return feed;
  v.ended = true;
  std::uint64_t rawSize = v.size - (v.lastIsCr ? 1 : 0);
  if (v.raw.size() > rawSize) v.raw.resize(static_cast<std::size_t>(rawSize));
  value_ = nullptr;
  place_ = Place::lineStart;
  return feed + 1;
}

bool HeaderSearch::complete() const {
  return std::all_of(wanted_.begin(), wanted_.end(),
                     [](const Wanted& w) { return w.exact && w.exact->ended; });
}

std::string HeaderSearch::valueOf(const Wanted& wanted) const {
  if (wanted.exact) return finishedValue(wanted.exact->raw);
  if (wanted.lower) return finishedValue(wanted.lower->raw);
  return std::string(kNotFound);
}

HeaderValues HeaderSearch::values() const {
  return {valueOf(wanted_[0]), valueOf(wanted_[1]), valueOf(wanted_[2])};
}

HeaderValues searchInBlocks(std::string_view text, std::size_t block) {
  HeaderSearch search;
  for (std::size_t at = 0; at < text.size() && !search.complete(); at += block) {
    search.feed(text.substr(at, block));
  }
  return search.values();
}

}  // namespace postvane
