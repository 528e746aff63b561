// The message reader: finds a message's From, To and Date lines by plain
// text search and turns them into the date stamp and the two addresses that
// name its copies.
#pragma once

#include <string>
#include <string_view>

#include "headers/header_search.h"
#include "run/message.h"
#include "run/run.h"

namespace postvane {

// The whole-text lookup, the reference that the stream search keeps to: the value of the first line
// that starts with `pName` + ": " anywhere in `fText` (the body included), or, only when no such
// line exists, with its lower-case form; "NotFound" when neither occurs. A raw value is cut at
// kMaxRawValue bytes, as the stream search cuts it.
std::string gPart(std::string_view fText, std::string_view pName);

// The first recipient of a To value: the bytes before its first comma,
// untrimmed, so a space before the comma stays.
std::string firstRecipient(std::string_view fTo);

// The date-and-time part of a Date value: after the weekday's comma and
// before any comment, each cut trimmed. A value without a comma goes on
// whole, comment included.
std::string datePart(std::string_view fDate);

struct MessageFacts {
  std::string fDate;  // date stamp, or "NotFound" without a Date line
  std::string fFrom;  // sender
  std::string fTo;    // first recipient
};

// Searches the open message for its headers, reading it in blocks of
// kSearchBlock bytes only as far as the values can still change, and logs
// what it found.
inline constexpr std::size_t kSearchBlock = 65536;
MessageFacts fRead(Run& run, const Message& message);

}  // namespace postvane
