#include "fuzz/sweep_plan.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <iterator>

#include "filing/copy.h"
#include "platform/text.h"

namespace fuzzing {

namespace {

using namespace std::string_view_literals;

// The input, read byte by byte; past its end every byte reads as 0.
class Bytes {
 public:
  explicit Bytes(std::string_view in) : in_(in) {}
  bool done() const { return at_ >= in_.size(); }
  std::uint8_t next() { return done() ? 0 : static_cast<std::uint8_t>(in_[at_++]); }
  std::string take(std::size_t n) {
    n = std::min(n, in_.size() - std::min(at_, in_.size()));
    std::string s(in_.substr(at_, n));
    at_ += n;
    return s;
  }

 private:
  std::string_view in_;
  std::size_t at_ = 0;
};

template <std::size_t N>
std::string pick(const std::array<std::string_view, N>& pool, std::uint8_t b) {
  return std::string(pool[b % N]);
}

constexpr std::array kNames = {
    "a.eml"sv,
    "b.eml"sv,
    "B.eml"sv,
    ".eml"sv,
    "10.eml"sv,
    "9.eml"sv,
    "\xC3\xA9.eml"sv,
    "two words.eml"sv,
    "c\x01\x7F.eml"sv,
    "d\r.eml"sv,
    "\xFF\xFE.eml"sv,
    "z\0.eml"sv,
    "x.EML"sv,
    "x.eml.bak"sv,
    "notes.txt"sv,
    "abc"sv,
    "Postvane.log.eml"sv,
    "sub.eml"sv,
    "~a.eml"sv,
    "eml"sv,
};

constexpr std::array kAddresses = {
    "anna.berg"sv,
    "Anna Berg <anna.berg>"sv,
    "bo.lind"sv,
    "Bo Lind <bo.lind>, cleo"sv,
    "undisclosed-recipients:;"sv,
    "Undisclosed recipients:;"sv,
    ""sv,
    "<>"sv,
    ".."sv,
    "."sv,
    "a/b\\c"sv,
    "x>y*|"sv,
    "=?utf-8?q?J=C3=B6rg?="sv,
    "anna+news"sv,
    "Lind, Bo"sv,
    "\xC2\xA0"
    "bo.lind\xC2\xA0"sv,
    "NotFound"sv,
    "\x1B[31mred"sv,
    "\xFF\xFE"sv,
    "z\0z"sv,
    "AllMails 2015-01-20"sv,
};

constexpr std::array kDates = {
    "Tue, 13 Jan 2015 10:13:05 +0100 (CET)"sv,
    "13 Jan 2015 10:13:05 +0100"sv,
    "Fri, 9 Jan 2015 17:02:44 -0500"sv,
    ""sv,
    "x"sv,
    "Tue, 15 Mar 2016 10:22:33 GMT"sv,
    "31 Feb 2016 10:22:33 +0100"sv,
    "Tue, 13 Jan 2015 10:13:05 EST"sv,
    "Mon, 1 Jan 0001 00:00:00 +0000"sv,
    "15 Mar 2016 10:22:33.25 GMT"sv,
    "x, NotFound (y)"sv,
    "Tue, 13 Jan 2015 10:13:05 +10"sv,
};

constexpr std::array kStamps = {
    "2015-01-13-101305"sv,
    "NotFound"sv,
    "0001-01-01-000000"sv,
    "2015-01-09-170244"sv,
};

constexpr std::array kMessages = {
    "injected failure"sv, "Permission denied"sv,  "No space left on device"sv, ""sv,
    "I/O \x01\xFF"sv,     "Input/output error"sv,
};

constexpr std::array kTargets = {
    "a.eml"sv, "b.eml"sv, "/elsewhere/x"sv, "nowhere"sv, "sub.eml"sv, "."sv, "notes.txt"sv,
};

constexpr std::array kFaultOps = {
    Op::query,      Op::makeDir,         Op::openRead,   Op::readAt,     Op::createNew,
    Op::copyStream, Op::renameNoReplace, Op::listFolder, Op::appendOnce, Op::writeStderr,
};

constexpr std::array kRaceOps = {
    Op::query,     Op::makeDir,    Op::openRead,        Op::readAt,
    Op::createNew, Op::copyStream, Op::renameNoReplace,
};

// Raw bytes as one name in a folder: no "/", no line feed (the log would
// not tell where a name ends), and never "", "." or "..".
std::string asName(std::string raw) {
  std::replace(raw.begin(), raw.end(), '/', '_');
  std::replace(raw.begin(), raw.end(), '\n', '_');
  if (raw.empty() || raw == "." || raw == "..") raw += "_";
  return raw;
}

// A name: mostly from the pool, so that names meet; from 0xE0 on, that
// many raw bytes.
std::string readName(Bytes& in) {
  std::uint8_t b = in.next();
  if (b < 0xE0) return pick(kNames, b);
  return asName(in.take(b - 0xE0u));
}

// A header value: from the pool, or from 0xC0 on that many raw bytes.
template <std::size_t N>
std::string readValue(Bytes& in, const std::array<std::string_view, N>& pool) {
  std::uint8_t b = in.next();
  if (b < 0xC0) return pick(pool, b);
  return in.take(b - 0xC0u);
}

struct Budget {
  std::size_t bytes = 1u << 20;  // of all bodies together
};

// A body of `size` bytes made of lines, so that it looks like mail.
std::string filler(std::size_t size, std::uint8_t seed) {
  std::string line = "line " + std::to_string(seed) + " of the body \xE2\x80\x94 ";
  line += static_cast<char>(seed);
  line += "\r\n";
  std::string body;
  body.reserve(size);
  while (body.size() < size) body.append(line, 0, std::min(line.size(), size - body.size()));
  return body;
}

std::string readBody(Bytes& in, int sizeClass, Budget& budget) {
  std::size_t size = 0;
  if (sizeClass == 0) return {};
  if (sizeClass == 1) return in.take(in.next());
  if (sizeClass == 2) size = std::size_t{in.next()} << 8 | in.next();
  if (sizeClass == 3) size = (in.next() % 40u + 1) * 8192 + in.next();
  std::uint8_t seed = in.next();
  if (size > budget.bytes) return {};
  budget.bytes -= size;
  return filler(size, seed);
}

std::string header(std::string_view name, bool lower, const std::string& value,
                   std::string_view eol) {
  std::string line(name);
  if (lower) line[0] = static_cast<char>(line[0] - 'A' + 'a');
  return line + ": " + value + std::string(eol);
}

// A message: its name, a style byte (bit 0 bare line feeds, 1 lower-case
// names, 2-4 no From, To or Date line, 5 no line end after the headers,
// 6-7 the body's size class), From, To, Date and the body.
Placed readMessage(Bytes& in, Budget& budget) {
  Placed m{Kind::file, readName(in), {}, true};
  std::uint8_t style = in.next();
  std::string_view eol = style & 1 ? "\n" : "\r\n";
  bool lower = style & 2;
  std::string from = readValue(in, kAddresses), to = readValue(in, kAddresses),
              date = readValue(in, kDates);
  if (!(style & 4)) m.bytes += header("From", lower, from, eol);
  if (!(style & 8)) m.bytes += header("To", lower, to, eol);
  if (!(style & 16)) m.bytes += header("Date", lower, date, eol);
  if (style & 32) {
    if (m.bytes.size() >= eol.size()) m.bytes.resize(m.bytes.size() - eol.size());
    return m;
  }
  m.bytes += std::string(eol) + readBody(in, style >> 6, budget);
  return m;
}

std::string readAddressFolder(Bytes& in, const Plan& plan) {
  return plan.mPlc + "/" + asName(postvane::cleanAddress(readValue(in, kAddresses)));
}

// An entry that an earlier run, or someone else, left in today's folders.
Placed readDatedEntry(Bytes& in, const Plan& plan) {
  std::uint8_t where = in.next();
  std::string name = readName(in);
  std::string earlier = "filed earlier as " + name + "\r\n";
  switch (where % 7) {
    case 0:
      return {Kind::file, plan.mFld + "/" + name, earlier};
    case 1:
      return {Kind::file, plan.mFld, "a file named as the backup folder"};
    case 2: {
      std::string copy = readAddressFolder(in, plan) + "/" + pick(kStamps, in.next());
      std::uint8_t b = in.next();
      copy += b & 1 ? "-S" : "-R";
      if (b & 6) copy += "-" + std::to_string((b >> 1) & 3);
      return {Kind::file, copy + ".eml", earlier};
    }
    case 3:
      return {Kind::file, plan.mPlc, "a file named as the sorting root"};
    case 4:
      return {Kind::file, readAddressFolder(in, plan), "a file named as an address folder"};
    case 5:
      return {Kind::folder, plan.mFld + "/" + name, {}};
    default:
      return {Kind::folder, readAddressFolder(in, plan), {}};
  }
}

// The user's own link, or another user's (bit 7 of the first byte).
Placed readLink(Bytes& in, const Plan& plan) {
  std::uint8_t where = in.next();
  Placed link{Kind::link, {}, pick(kTargets, in.next()), !(where & 0x80)};
  switch (where % 4) {
    case 0:
      link.path = readName(in);
      break;
    case 1:
      link.path = plan.mPlc;
      break;
    case 2:
      link.path = plan.mFld;
      break;
    default:
      link.path = readAddressFolder(in, plan);
  }
  return link;
}

std::string readFaultPath(Bytes& in, std::uint8_t where, const Plan& plan) {
  switch (where % 8) {
    case 4:
      return plan.mPlc;
    case 5:
      return plan.mFld;
    case 6:
      return readName(in);
    case 7:
      return "Postvane.log";
    default:
      return {};
  }
}

// A fault: op, where (bits 0-2 which path, bit 7 the copy's write), the
// nth call (0 every call), kind and message, and how far a read, a copy
// or a listing gets (0: it fails at once).
FaultPlan readFault(Bytes& in, const Plan& plan) {
  FaultPlan f;
  f.op = kFaultOps[in.next() % kFaultOps.size()];
  std::uint8_t where = in.next();
  f.path = readFaultPath(in, where, plan);
  f.onWrite = where & 0x80;
  f.nth = in.next();
  // Named, not cast from the enum's order, so that a kind added to the seam
  // does not change what the corpus's faults mean.
  constexpr sys::Failure kKinds[] = {sys::Failure::notFound, sys::Failure::exists,
                                     sys::Failure::other};
  std::uint8_t kind = in.next();
  f.kind = kKinds[kind % std::size(kKinds)];
  f.message = pick(kMessages, kind / std::size(kKinds));
  // A system whose every query finds the path would make the search for a
  // free copy name endless, so such a fault hits one call.
  if (f.op == Op::query && f.kind == sys::Failure::exists && f.nth == 0) f.nth = 1;
  std::uint8_t after = in.next();
  if (after != 0) f.after = after < 0x80 ? after - 1u : (after - 0x80u) * 4096u;
  return f;
}

// A race: op, the nth call (from 1), and an action byte (bits 0-2 the
// action, bit 3 on the call's target, bit 4 another user's link), then
// the bytes or link target it puts.
RacePlan readRace(Bytes& in) {
  RacePlan r;
  r.op = kRaceOps[in.next() % kRaceOps.size()];
  r.nth = in.next() + 1;
  std::uint8_t action = in.next();
  r.action = static_cast<Action>((action & 7) % 5);
  r.onTarget = action & 8;
  r.owned = !(action & 16);
  if (r.action == Action::putLink) {
    r.bytes = pick(kTargets, in.next());
  } else if (r.action != Action::remove && r.action != Action::putFolder) {
    r.bytes = "another program's " + std::to_string(in.next()) + "\r\n";
  }
  return r;
}

// The log before the first run: an earlier run's text, or a folder of
// that name, which cannot be written.
Placed readLog(Bytes& in) {
  if (in.next() & 1) return {Kind::folder, "Postvane.log", {}};
  return {Kind::file, "Postvane.log",
          "\r\n===\r\nExecuting at 2015-01-19 08:00:00\r\n" + in.take(in.next()) +
              "\r\nAll Folder Created: 0\r\nAll Emails Moved: 0\r\n"};
}

void setClock(Plan& plan) {
  if (plan.midnight) {
    std::tm before = sys::fakeTime(2015, 1, 20, 23, 59, 59);
    std::tm after = sys::fakeTime(2015, 1, 21, 0, 0, 0);
    plan.readings = {before, before, after};
    plan.clock = sys::fakeTime(2015, 1, 21, 0, 0, 1);
  } else {
    plan.clock = sys::fakeTime(2015, 1, 20, 9, 30, 0);
  }
  plan.mFld =
      "~MovedEmails " + sys::dateText(plan.readings.size() > 1 ? plan.readings[1] : plan.clock);
  plan.mPlc = "AllMails " + sys::dateText(plan.readings.size() > 2 ? plan.readings[2] : plan.clock);
}

constexpr std::size_t kMostRecords = 64;

}  // namespace

Plan readPlan(std::string_view input) {
  Bytes in(input);
  Plan plan;
  std::uint8_t flags = in.next();
  plan.secondRun = flags & 1;
  plan.midnight = flags & 2;
  plan.foreignMessage = flags & 4;
  setClock(plan);
  Budget budget;
  for (std::size_t records = 0; !in.done() && records < kMostRecords; ++records) {
    switch (in.next() % 8) {
      case 0:
        plan.entries.push_back(readMessage(in, budget));
        break;
      case 1:
        plan.entries.push_back({Kind::file, readName(in), in.take(in.next())});
        break;
      case 2: {
        std::string folder = readName(in);
        plan.entries.push_back({Kind::folder, folder, {}});
        plan.entries.push_back({Kind::file, folder + "/inside", "a file in a folder\r\n"});
        break;
      }
      case 3:
        plan.entries.push_back(readDatedEntry(in, plan));
        break;
      case 4:
        plan.entries.push_back(readLink(in, plan));
        break;
      case 5:
        plan.faults.push_back(readFault(in, plan));
        break;
      case 6:
        plan.races.push_back(readRace(in));
        break;
      default:
        plan.entries.push_back(readLog(in));
    }
  }
  return plan;
}

namespace {

// Bytes as a C string literal would show them, so that a finding can be
// read and typed again.
std::string shown(std::string_view bytes) {
  std::string s = "\"";
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
      s += static_cast<char>(c);
    } else {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      s += hex;
    }
  }
  return s + "\"";
}

const char* kindName(Kind k) {
  return k == Kind::file ? "file" : k == Kind::folder ? "folder" : "link";
}

const char* actionName(Action a) {
  constexpr std::array names = {"remove", "replace bytes", "put file", "put folder", "put link"};
  return names[static_cast<std::size_t>(a)];
}

}  // namespace

std::string Plan::describe() const {
  std::string d = "runs: " + std::string(secondRun ? "2" : "1") +
                  (midnight ? ", across midnight" : "") +
                  (foreignMessage ? ", the first message another user's" : "") + "; " + mFld +
                  ", " + mPlc + "\n";
  for (const Placed& e : entries) {
    d += std::string(kindName(e.kind)) + " " + shown(e.path);
    if (e.kind == Kind::link)
      d += std::string(" -> ") + shown(e.bytes) + (e.owned ? "" : " (not ours)");
    if (e.kind == Kind::file) {
      d += " (" + std::to_string(e.bytes.size()) + " bytes) " +
           shown(std::string_view(e.bytes).substr(0, 160));
    }
    d += "\n";
  }
  for (const FaultPlan& f : faults) {
    d += "fault " + std::string(sys::FakeSystem::opName(f.op)) + " " +
         (f.path.empty() ? "any path" : shown(f.path)) +
         (f.nth == 0 ? ", every call" : ", call " + std::to_string(f.nth)) + ", kind " +
         std::to_string(static_cast<int>(f.kind)) + ", " + shown(f.message) +
         (f.after ? ", after " + std::to_string(*f.after) : "") + (f.onWrite ? ", on write" : "") +
         "\n";
  }
  for (const RacePlan& r : races) {
    d += "race before call " + std::to_string(r.nth) + " of " +
         std::string(sys::FakeSystem::opName(r.op)) + ": " + actionName(r.action) +
         (r.onTarget ? " at its target" : "") + (r.bytes.empty() ? "" : " " + shown(r.bytes)) +
         (r.owned ? "" : " (not ours)") + "\n";
  }
  return d;
}

}  // namespace fuzzing
