/*
 * Builds mailboxes of test messages, checks the directory trees that runs leave behind, and drives
 * runs under strace. The message makers are deterministic, so the two tree checks can compare
 * stored bytes exactly and work out the expected names from each message's stamp and addresses. On
 * the tracing side, traceCalls() turns one complete run into a list of numbered calls, and
 * injecting() takes one of them to build a run that is disturbed at that very call. The remaining
 * helpers read paths out of trace lines or look through /proc for open descriptors.
 */
#include "tests/e2e/survival_checks.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <unordered_map>

namespace e2e {

namespace {

constexpr std::string_view kBackupPrefix = "~MovedEmails ";
constexpr std::string_view kRootPrefix = "AllMails ";
constexpr std::string_view kWorkDirPrefix = "postvane-e2e-";

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// Uses gmtime_r, so the result doesn't depend on the machine's time zone. Text that doesn't fit in
// 64 bytes comes back empty, because strftime then returns 0.
std::string utcText(long when, const char* format) {
  std::time_t t = static_cast<std::time_t>(when);
  std::tm fields{};
  ::gmtime_r(&t, &fields);
  char text[64];
  std::size_t n = std::strftime(text, sizeof text, format, &fields);
  return std::string(text, n);
}

// The numbered lines make each stretch of the body different, so a lost, repeated or swapped block
// shows up in a byte comparison. The loop runs until the body is at least `size` long, so the
// resize only ever cuts, possibly in mid-line or, for a tiny size, within the name.
std::string bodyOf(const std::string& name, std::size_t size) {
  std::string body = name + "\r\n";
  for (int line = 1; body.size() < size; ++line) {
    body += "line " + std::to_string(line) + " of " + name + ", written for this test\r\n";
  }
  body.resize(size);
  return body;
}

// The part of `path` after its first folder when that folder's name begins
// with `prefix` and `depth` more names follow it; nullopt otherwise.
std::optional<std::string_view> insideDatedFolder(std::string_view path, std::string_view prefix,
                                                  int depth) {
  if (!startsWith(path, prefix)) return std::nullopt;
  std::size_t slash = path.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  // For "AllMails 2015/bo.lind/x.eml" and depth 2, the rest is "bo.lind/x.eml": one slash, so two
  // names. The result is a view into `path`, whose storage must outlive it.
  std::string_view rest = path.substr(slash + 1);
  int names = 1;
  for (char c : rest) names += c == '/';
  if (names != depth) return std::nullopt;
  return rest;
}

// Strace's escapes in quoted strings, as far as names made by tests need.
char unescaped(char c) {
  switch (c) {
    case 'n':
      return '\n';
    case 'r':
      return '\r';
    case 't':
      return '\t';
    default:
      return c;
  }
}

// A line such as "4711 openat(AT_FDCWD, ..." gives the name "openat" and its running number,
// starting at 1. Only accepted lines raise the count in `seen`, so a call that strace splits into
// an unfinished and a resumed line counts once.
std::optional<Call> parseTraceLine(std::string_view line, std::map<std::string, int>& seen) {
  std::size_t at = line.find_first_not_of("0123456789");
  if (at == std::string_view::npos) return std::nullopt;
  at = line.find_first_not_of(' ', at);
  std::size_t paren = line.find('(', at);
  if (at == std::string_view::npos || paren == std::string_view::npos) return std::nullopt;
  std::string name(line.substr(at, paren - at));
  if (name.empty() ||
      name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_") != std::string::npos) {
    return std::nullopt;  // "+++ exited ...", "--- SIGCHLD ...", "<... resumed>"
  }
  return Call{name, ++seen[name], std::string(line)};
}

// Main begins by making sure of descriptors 0 to 2 (strace has put
// /dev/null on a closed 0) and of how SIGPIPE is taken; at the latest it
// opens the log for the start banner.
bool isMainsFirstStep(const Call& call) {
  auto has = [&](const char* part) { return call.line.find(part) != std::string::npos; };
  return (call.name == "fcntl" && has("fcntl(0")) ||
         (call.name == "rt_sigaction" && has("(SIGPIPE")) || has("\"Postvane.log\"");
}

}  // namespace

// The stamp and the Date header come from the same instant, both in UTC: 1421144000 gives the
// stamp "2015-01-13-101320". `bodySize` covers the body alone; the headers come on top.
Message makeMessage(const std::string& name, const std::string& sender,
                    const std::string& recipient, long when, std::size_t bodySize) {
  Message m;
  m.name = name;
  m.stamp = utcText(when, "%Y-%m-%d-%H%M%S");
  m.recipient = recipient;
  m.sender = sender;
  // The name is in the body only: it may hold a line feed.
  m.bytes = "From: Sender <" + sender + ">\r\nTo: Reader <" + recipient +
            ">, other@example.org\r\nSubject: a message for the tests\r\nDate: " +
            utcText(when, "%a, %d %b %Y %H:%M:%S +0000") +
            "\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" +
            bodyOf(name, bodySize);
  return m;
}

// Both messages share sender, recipient and second, so their copies compete for the same file name
// and one of them needs a numbered one.
Mailbox smallMailbox() {
  const long when = 1421144000;  // 2015-01-13 10:13:20 UTC
  return {makeMessage("a.eml", "anna.berg", "bo.lind", when, 40000),
          makeMessage("b.eml", "anna.berg", "bo.lind", when, 300)};
}

Mailbox generatedMailbox(std::size_t count) {
  Mailbox box;
  box.reserve(count);
  const long start = 1420070400;  // 2015-01-01 00:00:00 UTC
  for (std::size_t i = 0; i < count; ++i) {
    // Neighbours share time and addresses, so every full pair collides on its copy names. Messages
    // 198 and 199 are both pair 99: from user3 to user2, 9603 seconds after the start. Sender and
    // recipient never coincide, since n and 5n+3 always differ modulo 16.
    std::size_t pair = i / 2;
    char name[32];
    std::snprintf(name, sizeof name, "msg-%05zu.eml", i);
    auto address = [](std::size_t n) { return "user" + std::to_string(n % 16) + "@example.org"; };
    // Every hundredth message has a 70000-byte body; the others range from 200 to 1999 bytes.
    // Message 198 gets 200 + 7326 % 1800 = 326.
    std::size_t size = i % 100 == 99 ? 70000 : 200 + (i * 37) % 1800;
    box.push_back(makeMessage(name, address(pair), address(pair * 5 + 3),
                              start + static_cast<long>(pair) * 97, size));
  }
  return box;
}

void place(const Scratch& dir, const Mailbox& box) {
  for (const Message& m : box) dir.write(m.name, m.bytes);
}

// Each message must stand in exactly one place, either under its own name at the top or directly
// inside a backup folder. Two places fail just as none does, so a move that left the original
// behind is caught whatever `where` says.
void expectNoMessageLost(const Tree& tree, const Mailbox& box, Where where) {
  std::map<std::string_view, std::vector<const std::string*>> inBackup;
  for (const auto& [path, bytes] : tree) {
    if (auto name = insideDatedFolder(path, kBackupPrefix, 1)) inBackup[*name].push_back(&bytes);
  }
  for (const Message& m : box) {
    std::vector<const std::string*> places = inBackup[m.name];
    auto inPlace = tree.find(m.name);
    if (inPlace != tree.end()) places.push_back(&inPlace->second);
    EXPECT_EQ(places.size(), 1u) << m.name << " stands in " << places.size() << " places";
    for (const std::string* bytes : places) {
      // Comparing inside EXPECT_TRUE keeps whole message bodies out of the failure output, which
      // EXPECT_EQ would print.
      EXPECT_TRUE(*bytes == m.bytes)
          << m.name << " changed: " << bytes->size() << " bytes, was " << m.bytes.size();
    }
    if (where == Where::backup) {
      EXPECT_TRUE(inPlace == tree.end()) << m.name << " was not moved";
    }
  }
}

std::string copyPath(const std::string& root, const Message& m, const std::string& side) {
  return root + "/" + (side == "-R" ? m.recipient : m.sender) + "/" + m.stamp + side + ".eml";
}

void expectBothSidesCopied(const Tree& tree, const Mailbox& box) {
  // Looking copies up by content first means a file with the right name but altered bytes is never
  // found. The views point into `tree`, which outlives the map.
  std::unordered_multimap<std::string_view, std::string_view> copiesByBytes;
  for (const auto& [path, bytes] : tree) {
    if (auto inRoot = insideDatedFolder(path, kRootPrefix, 2))
      copiesByBytes.emplace(bytes, *inRoot);
  }
  for (const Message& m : box) {
    for (const auto& [folder, side] : {std::pair{m.recipient, "-R"}, std::pair{m.sender, "-S"}}) {
      std::string prefix = folder + "/" + m.stamp + side;
      bool found = false;
      auto [from, to] = copiesByBytes.equal_range(m.bytes);
      for (auto it = from; it != to && !found; ++it) {
        // The character after the side must end the stem or start a number, so "-R.eml" and
        // "-R-1.eml" both count for a recipient's copy.
        std::string_view copy = it->second;
        found = startsWith(copy, prefix) && copy.size() > prefix.size() &&
                (copy[prefix.size()] == '.' || copy[prefix.size()] == '-');
      }
      EXPECT_TRUE(found) << "no exact copy of " << m.name << " as " << prefix << "[-n].eml";
    }
  }
}

Neighbourhood::Neighbourhood() {
  outer_.makeDir("sentinel");
  outer_.write("sentinel/a.eml", "From: x\r\nTo: y\r\n\r\na message of the neighbour's\r\n");
  outer_.write("sentinel/Postvane.log", "the neighbour's log\r\n");
  outer_.write("x", "a file beside the working directory\n");
  outer_.makeDir("etc");
  outer_.write("etc/passwd", "root:x:0:0:root:/root:/bin/sh\n");
  outer_.makeDir("tmp");
  outer_.write("tmp/x", "kept\n");
  // The snapshot has to come last: whatever is written to outer_ after it would count as a change
  // made by a run.
  before_ = outside();
}

std::unique_ptr<Scratch> Neighbourhood::workDir() const {
  return std::make_unique<Scratch>(outer_.path());
}

// Working directories are left out by their name prefix, since they stand in the same outer
// directory and are meant to change.
Tree Neighbourhood::outside() const {
  Tree entries = outer_.tree();
  std::erase_if(entries, [](const auto& entry) { return startsWith(entry.first, kWorkDirPrefix); });
  return entries;
}

void Neighbourhood::expectUntouched() const {
  EXPECT_TRUE(outside() == before_) << "a run changed something beside its working directory";
}

std::vector<Call> traceCalls(const Scratch& dir, const std::vector<std::string>& words) {
  // The trace gets a directory of its own, so it doesn't appear among the files of the run being
  // traced.
  Scratch traceDir;
  std::vector<std::string> all = {"-f", "-y", "-o", traceDir.at("trace")};
  all.insert(all.end(), words.begin(), words.end());
  RunOptions options = underStrace(all);
  RunResult r = dir.run(options);
  if (r.exitCode != 0) throw std::runtime_error("traced run failed: " + r.stderrBytes);
  std::string trace = traceDir.read("trace");
  std::map<std::string, int> seen;
  std::vector<Call> calls;
  bool inMain = false;
  for (std::size_t at = 0; at < trace.size();) {
    std::size_t end = trace.find('\n', at);
    if (end == std::string::npos) end = trace.size();
    // Calls made before main are parsed and counted too, though not returned. The numbers must run
    // from the start of the process because injecting() hands them to strace, which also counts
    // the loader's calls.
    std::optional<Call> call = parseTraceLine(std::string_view(trace).substr(at, end - at), seen);
    at = end + 1;
    if (!call) continue;
    inMain = inMain || isMainsFirstStep(*call);
    if (inMain) calls.push_back(std::move(*call));
  }
  return calls;
}

// The map sorts by name, so two runs with equal counts give identical text, whatever order the
// calls came in.
std::string callCounts(const std::vector<Call>& calls) {
  std::map<std::string, int> counts;
  for (const Call& call : calls) ++counts[call.name];
  std::string text;
  for (const auto& [name, count] : counts) text += name + " " + std::to_string(count) + "\n";
  return text;
}

// For the third openat and the action "error=ENOSPC" the last word becomes
// "inject=openat:error=ENOSPC:when=3".
RunOptions injecting(const Call& call, const std::string& action, const std::string& trace) {
  // Trace output goes to a file, so postvane's standard error is its own.
  // (strace's --seccomp-bpf would be faster but delivers no signals.)
  std::string when = ":when=" + std::to_string(call.invocation);
  return underStrace({"-f", "-qq", "-o", trace, "-e", "trace=" + call.name, "-e",
                      "inject=" + call.name + ":" + action + when});
}

bool holds(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// `open` holds a value only while the scan is inside quotes. A backslash there takes the next
// character with it, so \" doesn't end the string: rename("a\"b", "c") gives a"b and c. A string
// that is never closed is dropped.
std::vector<std::string> quotedArguments(const std::string& line) {
  std::vector<std::string> arguments;
  std::optional<std::string> open;
  for (std::size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (!open) {
      if (c == '"') open.emplace();
    } else if (c == '\\' && i + 1 < line.size()) {
      *open += unescaped(line[++i]);
    } else if (c == '"') {
      arguments.push_back(std::move(*open));
      open.reset();
    } else {
      *open += c;
    }
  }
  return arguments;
}

// Relies on the paths that strace's -y adds: "write(5</tmp/a.eml>, ..." gives "/tmp/a.eml". The
// result is empty when the first argument isn't a number followed by '<', as with AT_FDCWD.
std::string descriptorPath(const std::string& line) {
  std::size_t paren = line.find('(');
  if (paren == std::string::npos) return "";
  std::size_t open = line.find_first_not_of("0123456789", paren + 1);
  if (open == std::string::npos || open == paren + 1 || line[open] != '<') return "";
  std::size_t close = line.find('>', open);
  return close == std::string::npos ? "" : line.substr(open + 1, close - open - 1);
}

// Whether some process holds a descriptor on `path` (on a link: the link).
namespace {

// The open flags of descriptor `fd` of process `pid`, from its fdinfo.
long openFlags(const std::string& pid, const std::string& fd) {
  std::ifstream info("/proc/" + pid + "/fdinfo/" + fd);
  for (std::string line; std::getline(info, line);) {
    // The kernel writes these flags in octal, hence base 8.
    if (line.rfind("flags:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 8);
  }
  return 0;
}

}  // namespace

// `path` must be spelled as the kernel reports it, absolute and with links resolved. All bits in
// `flags` must be set on the descriptor, so 0 accepts any open mode.
bool someProcessHolds(const std::string& path, long flags) {
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return false;
  bool found = false;
  while (struct dirent* p = ::readdir(proc)) {
    if (p->d_name[0] < '1' || p->d_name[0] > '9') continue;
    std::string fds = std::string("/proc/") + p->d_name + "/fd";
    DIR* dir = ::opendir(fds.c_str());
    // The process may have ended since it was listed, or may belong to another user; either way it
    // is passed over.
    if (dir == nullptr) continue;
    while (struct dirent* f = ::readdir(dir)) {
      char target[4096];
      ssize_t n = ::readlink((fds + "/" + f->d_name).c_str(), target, sizeof target);
      // readlink adds no terminating zero, so the length comes from `n`. It fails on "." and "..",
      // which drops those entries here as well.
      if (n <= 0 || std::string(target, static_cast<std::size_t>(n)) != path) continue;
      if ((openFlags(p->d_name, f->d_name) & flags) == flags) found = true;
    }
    ::closedir(dir);
    if (found) break;
  }
  ::closedir(proc);
  return found;
}

}  // namespace e2e
