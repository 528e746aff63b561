#include "headers/reader.h"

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

std::string_view insideAngleBrackets(std::string_view s) {
  std::size_t open = s.find('<');
  if (open == std::string_view::npos) return s;
  std::size_t close = s.find('>', open + 1);
  if (close == std::string_view::npos) return s;
  return s.substr(open + 1, close - open - 1);
}

std::string_view beforeFirst(std::string_view s, char c) {
  return s.substr(0, s.find(c));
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
  return std::string(trimSpace(insideAngleBrackets(s)));
}

MessageFacts fRead(Run& run, const std::string& fName) {
  std::string fCon;  // the message's whole text
  check(run, run.sys.readWhole(fName, fCon));
  MessageFacts facts{gPart(fCon, "Date"), gPart(fCon, "From"), gPart(fCon, "To")};
  bLog(run, "From: " + facts.fFrom + " To: " + facts.fTo + " Date: " + facts.fDate + "\r\n");
  facts.fTo = firstRecipient(facts.fTo);
  facts.fDate = datePart(facts.fDate);
  if (facts.fDate != kNotFound) facts.fDate = cDate(run, facts.fDate);
  return facts;
}

}  // namespace postvane
