// Everything that lives for one run, created by the sweep and handed down to
// every step: the system it works on, the two dated folder names, the two
// counts, and what the steps remember between messages.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "platform/system.h"
#include "run/copy_numbers.h"

namespace postvane {

struct Run {
  explicit Run(sys::System& system) : sys(system), stderrIsTerminal(system.stderrIsTerminal()) {}

  sys::System& sys;  // files, console and clock of this run

  std::string mFld;         // backup folder, "~MovedEmails YYYY-MM-DD"
  std::string mPlc;         // sorting root, "AllMails YYYY-MM-DD"
  std::int32_t FldCnt = 0;  // address folders found missing this run
  std::int32_t MovCnt = 0;  // messages that passed the backup test
  // Messages whose move failed, so that they stay in the working folder;
  // raised by mMove, told on standard error at the end.
  std::int32_t StayCnt = 0;
  // New messages whose name the backup test found taken in the backup
  // folder, so that they stay; told on standard error at the end.
  std::int32_t FiledCnt = 0;

  CopyNumbers numbers;              // where each copy path's numbering stopped
  bool logFailureReported = false;  // the log's open failure is told once
  // A failure to look into the backup folder is told once: it keeps every
  // message it meets from being handled.
  bool backupLookReported = false;
  // The sorting root or backup folder found to be a symbolic link, which
  // the run never follows: each is told once on standard error.
  std::set<std::string> linksReported;
  // Called when a step below `folder` failed: says why if the folder is a
  // link, once per run.
  void reportIfLink(const std::string& folder) {
    if (linksReported.contains(folder) || !sys.isLink(folder)) return;
    linksReported.insert(folder);
    sys.writeStderr("postvane: " + folder + " is a symbolic link; not followed\n");
  }
  // Standard error stays what it was at the start for the whole run, so one
  // look (an ioctl) serves every folder line.
  const bool stderrIsTerminal;
};

}  // namespace postvane
