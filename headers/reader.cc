#include "headers/reader.h"

#include <cstdint>
#include <vector>

#include "activity_log/log.h"
#include "headers/date.h"
#include "headers/text.h"
#include "platform/system.h"

namespace postvane {

namespace {

// Where `name` + ": " stands at the start of a line, as if the text began
// with a line feed: the position of the name, or -1. The text is searched in
// place rather than copied with a line feed in front.
long findLineStart(std::string_view text, std::string_view pattern) {
  if (text.substr(0, pattern.size()) == pattern) return 0;
  // Built by appending: GCC 12 at -O3 warns falsely (-Wrestrict) on "\n" + string.
  std::string withFeed(1, '\n');
  withFeed.append(pattern);
  long at = findBytes(text, withFeed);
  return at < 0 ? -1 : at + 1;
}

// The rest of the matched line after the pattern, up to its line feed and
// less a carriage return right before it: CR LF and bare line feeds (as
// most mail stored on Unix has) end a line alike. A line without a line
// feed gives the rest of the text; a pattern followed directly by a line
// feed gives an empty value.
std::string_view cutValue(std::string_view text, std::size_t nameAt, std::size_t valueAt) {
  long feed = findBytes(text, "\n", nameAt);
  if (feed < 0) return text.substr(valueAt);
  std::size_t end = static_cast<std::size_t>(feed);
  if (end <= valueAt) return {};
  if (text[end - 1] == '\r') --end;
  return text.substr(valueAt, end - valueAt);
}

std::string_view beforeFirst(std::string_view s, char c) {
  return s.substr(0, s.find(c));
}

// Reads the message from its start into `search` until no later byte can
// change the values, or to its end. A read that fails stops the search with
// the bytes read until then.
sys::Error searchHeaders(const Message& message, HeaderSearch& search) {
  std::vector<char> block(kSearchBlock);
  std::uint64_t offset = 0;
  while (!search.complete()) {
    std::size_t got = 0;
    sys::Error error = message.file->readAt(offset, block.data(), block.size(), got);
    if (error || got == 0) return error;
    search.feed(std::string_view(block.data(), got));
    offset += got;
  }
  return {};
}

}  // namespace

std::string firstRecipient(std::string_view fTo) {
  return std::string(beforeFirst(fTo, ','));
}

std::string datePart(std::string_view fDate) {
  std::size_t comma = fDate.find(',');
  if (comma == std::string_view::npos) return std::string(fDate);
  std::string_view part = trimSpace(fDate.substr(comma + 1));
  if (part.find('(') != std::string_view::npos) part = trimSpace(beforeFirst(part, '('));
  return std::string(part);
}

std::string gPart(std::string_view fText, std::string_view pName) {
  std::string pattern = std::string(pName) + ": ";
  long at = findLineStart(fText, pattern);
  if (at < 0) at = findLineStart(fText, lowerAscii(pattern));
  if (at < 0) return std::string(kNotFound);
  std::size_t nameAt = static_cast<std::size_t>(at);
  std::string_view s = cutValue(fText, nameAt, nameAt + pattern.size());
  return finishedValue(s.substr(0, kMaxRawValue));
}

MessageFacts fRead(Run& run, const Message& message) {
  check(run, message.openError);
  HeaderSearch search;
  if (message.file) check(run, searchHeaders(message, search));
  HeaderValues found = search.values();
  MessageFacts facts{found.date, found.from, found.to};
  bLog(run, "From: " + facts.fFrom + " To: " + facts.fTo + " Date: " + facts.fDate + "\r\n");
  facts.fTo = firstRecipient(facts.fTo);
  facts.fDate = datePart(facts.fDate);
  if (facts.fDate != kNotFound) facts.fDate = cDate(run, facts.fDate);
  return facts;
}

}  // namespace postvane
