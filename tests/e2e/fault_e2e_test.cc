// A system call that fails, at any point of a run: the run goes on to its
// end, exits 0, loses no message, and a copy or move that failed says so in
// an error block of the log.
#include <gtest/gtest.h>

#include <iostream>
#include <ostream>

#include "tests/e2e/harness.h"
#include "tests/e2e/survival_checks.h"

namespace {

using e2e::errorBlock;
using e2e::holds;

struct Fault {
  const char* call;
  const char* error;
  const char* message;  // the system's text for `error`
};

const Fault kFaults[] = {
    {"write", "ENOSPC", "No space left on device"},
    {"pread64", "EIO", "Input/output error"},
    {"openat", "EACCES", "Permission denied"},
    {"newfstatat", "EACCES", "Permission denied"},
    {"mkdirat", "EDQUOT", "Disk quota exceeded"},
    {"renameat2", "EXDEV", "Invalid cross-device link"},
};

void PrintTo(const Fault& fault, std::ostream* out) {
  *out << fault.call << " fails with " << fault.error;
}

bool blockNames(const std::string& log, const std::string& op, const std::string& path) {
  return holds(log, "\r\n---\r\n" + op + " " + path + ": ");
}

// The path relative to the working directory, as postvane names it in the
// log; "" for a path elsewhere.
std::string relativeTo(const e2e::Scratch& dir, const std::string& path) {
  std::string prefix = dir.path() + "/";
  return path.rfind(prefix, 0) == 0 ? path.substr(prefix.size()) : "";
}

// The message whose backup path `call` looks at, or "": a look at a name
// relative to the backup folder's descriptor, by stat or by an O_PATH open.
std::string backupPathQueried(const e2e::Call& call, const e2e::Scratch& traced) {
  std::vector<std::string> quoted = e2e::quotedArguments(call.line);
  bool looks = call.name == "newfstatat" || (call.name == "openat" && holds(call.line, "O_PATH") &&
                                             !holds(call.line, "O_CREAT"));
  if (!looks || quoted.empty() || quoted[0].empty() ||
      relativeTo(traced, e2e::descriptorPath(call.line)) != e2e::backupName()) {
    return "";
  }
  return quoted[0];
}

// What the log must hold when `call` failed, as far as the call alone tells:
// the write or read of a message or its copy, the open of one, the rename,
// a folder's creation, a look at a backup path.
std::string expectedBlock(const e2e::Call& call, const Fault& fault, const e2e::Scratch& traced) {
  std::string system = std::string(": ") + fault.message;
  std::vector<std::string> quoted = e2e::quotedArguments(call.line);
  std::string file = relativeTo(traced, e2e::descriptorPath(call.line));
  // A copy is written unnamed ("<folder>/#<inode> (deleted)"), so only its
  // folder is known from the call.
  if (call.name == "write" && file.rfind("AllMails ", 0) == 0) {
    std::string folder = file.substr(0, file.rfind('/') + 1);
    if (file.compare(folder.size(), 1, "#") == 0) return "write " + folder;
    return "write " + file + system;
  }
  // A message is read at offsets: its header search, then each copy from its start.
  if (call.name == "pread64" && file.ends_with(".eml") && !holds(file, "/")) {
    return "read " + file + system;
  }
  // The rename names its target inside the backup folder's descriptor.
  if (call.name == "renameat2" && quoted.size() == 2) {
    return "rename " + quoted[0] + " " + e2e::backupName() + "/" + quoted[1] + system;
  }
  // A folder is made inside the descriptor of its parent, or the working folder.
  if (call.name == "mkdirat" && !quoted.empty()) {
    return "mkdir " + (file.empty() ? "" : file + "/") + quoted[0] + system;
  }
  // The look at what a message's open gave fails the open.
  if (call.name == "newfstatat" && holds(call.line, "AT_EMPTY_PATH") && file.ends_with(".eml") &&
      !holds(file, "/")) {
    return "open " + file + system;
  }
  if (std::string name = backupPathQueried(call, traced); !name.empty()) {
    return "stat " + e2e::backupName() + "/" + name + system;
  }
  // Messages are opened in the working folder, copies created in their
  // address folder's descriptor; an O_PATH open is an existence query, or
  // the open of a folder, which logs nothing of its own unless it looks at
  // a backup path.
  bool opens = call.name == "openat" && !holds(call.line, "O_PATH");
  if (opens && !quoted.empty() && quoted[0].ends_with(".eml") && quoted[0][0] != '/') {
    return "open " + (file.empty() ? "" : file + "/") + quoted[0] + system;
  }
  return "";
}

// The part of the log that is the road of message `name`: from its
// "Get File: " line to the next one, or to the totals.
std::string roadOf(const std::string& log, const std::string& name) {
  std::size_t from = log.find("Get File: " + name + "\r\n");
  if (from == std::string::npos) return "";
  std::size_t to = log.find("Get File: ", from + 1);
  if (to == std::string::npos) to = log.find("\r\nAll Folder Created: ", from);
  return log.substr(from, to == std::string::npos ? std::string::npos : to - from);
}

// Whatever failed: a message in the backup folder has every copy its log
// reports exact (it is filed whole); any other copy the log reports is
// exact, taken back, or its failure is in the log; and each message the
// log took up and left in place has a failure in its road's log.
void expectFailuresLogged(const e2e::Scratch& dir, const e2e::Mailbox& box,
                          const std::string& log) {
  for (const e2e::Message& m : box) {
    std::string road = roadOf(log, m.name);
    if (road.empty()) continue;
    bool moved = dir.exists(e2e::backupName() + "/" + m.name);
    const std::string copied = "File Copied: " + m.name + " To: ";
    for (std::size_t at = road.find(copied); at != std::string::npos;
         at = road.find(copied, at + 1)) {
      std::size_t from = at + copied.size();
      std::string copy = road.substr(from, road.find("\r\n", from) - from);
      bool exact = dir.exists(copy) && dir.read(copy) == m.bytes;
      if (moved) {
        EXPECT_TRUE(exact) << m.name << " was moved, but its copy " << copy << " is not exact";
        continue;
      }
      bool reported = blockNames(road, "open", copy) || blockNames(road, "write", copy) ||
                      blockNames(road, "close", copy) || blockNames(road, "link", copy) ||
                      blockNames(road, "open", m.name) || blockNames(road, "read", m.name) ||
                      holds(road, "Copy Taken Back: " + copy + "\r\n");
      EXPECT_TRUE(exact || reported) << copy << " is not exact and no error says why";
    }
    // A failed look at the backup path counts the message as present.
    bool passedOver = holds(road, "Aborted Because Exists!\r\n");
    if (dir.exists(m.name) && !passedOver) {
      EXPECT_TRUE(holds(road, "\r\n---\r\n"))
          << m.name << " stayed in place without a failure in its road's log";
    }
  }
}

// The sanitizers' runtime tells readable memory from unreadable by writing
// it into a pipe of its own; such a write is no step of postvane's, and
// failing it only confuses the runtime.
bool isRuntimeProbe(const e2e::Call& call) {
  return call.name == "write" && holds(call.line, "<pipe:") && !holds(call.line, "write(2<");
}

class FaultAtEveryCall : public ::testing::TestWithParam<Fault> {};

TEST_P(FaultAtEveryCall, RunGoesOnLosesNoMessageAndLogsTheFailure) {
  E2E_REQUIRE_STRACE();
  const Fault& fault = GetParam();
  e2e::Neighbourhood around;
  e2e::Mailbox box = e2e::smallMailbox();
  std::unique_ptr<e2e::Scratch> traced = around.workDir();
  e2e::place(*traced, box);
  std::vector<e2e::Call> calls;
  for (e2e::Call& call : e2e::traceCalls(*traced)) {
    if (call.name == fault.call && !isRuntimeProbe(call)) calls.push_back(std::move(call));
  }
  std::cout << calls.size() << " calls of " << fault.call << " from main on\n";
  ASSERT_FALSE(calls.empty());

  int blocksNamed = 0;
  for (const e2e::Call& call : calls) {
    SCOPED_TRACE(std::string(fault.error) + " at invocation " + std::to_string(call.invocation) +
                 ": " + call.line);
    std::unique_ptr<e2e::Scratch> dir = around.workDir();
    e2e::place(*dir, box);
    e2e::Scratch traceDir;
    e2e::RunResult r =
        dir->run(e2e::injecting(call, std::string("error=") + fault.error, traceDir.at("trace")));
    EXPECT_EQ(e2e::tamperedCalls(traceDir.read("trace")), 1) << "the injection missed";
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(r.logOnlyAppended);
    e2e::expectNoMessageLost(dir->tree(), box);
    expectFailuresLogged(*dir, box, r.logAppended);
    if (std::string block = expectedBlock(call, fault, *traced); !block.empty()) {
      ++blocksNamed;
      EXPECT_TRUE(holds(r.logAppended, "\r\n---\r\n" + block)) << "no block for " << block;
    }
    if (call.name == "openat" && holds(call.line, "\"Postvane.log\"")) {
      EXPECT_TRUE(holds(r.stderrBytes, "postvane: cannot write Postvane.log: Permission denied\n"));
    }
    around.expectUntouched();
    if (HasFailure()) return;
  }
  // Every call fails some folder's, message's or copy's own step.
  EXPECT_GT(blocksNamed, 0);
}

INSTANTIATE_TEST_SUITE_P(Injected, FaultAtEveryCall, ::testing::ValuesIn(kFaults),
                         [](const ::testing::TestParamInfo<Fault>& info) {
                           return std::string(info.param.call) + "_" + info.param.error;
                         });

}  // namespace
