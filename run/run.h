// Everything that lives for one run, created by the sweep and handed down to
// every step: the system it works on, the two dated folder names, the two
// counts, and what the steps remember between messages.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "platform/system.h"
#include "run/copy_numbers.h"

namespace postvane {

struct Run {
  explicit Run(sys::System system)
      : sys(system), stderrIsTerminal(system.console.stderrIsTerminal()) {}

  sys::System sys;  // files, console and clock of this run

  std::string mFld;         // backup folder, "~MovedEmails YYYY-MM-DD"
  std::string mPlc;         // sorting root, "AllMails YYYY-MM-DD"
  std::int32_t FldCnt = 0;  // address folders found missing this run
  std::int32_t MovCnt = 0;  // messages that passed the backup test
  // The holes of the run, each told on standard error at the end with its
  // count and the first reason (a failure's path and the system's message):
  // messages kept back because a step failed, so that they stay in the
  // working folder; messages changed while they were filed, which stay too;
  // messages filed without a copy whose name the file system refuses; and
  // messages that another program held, so that they were not filed and
  // stay for the next run.
  struct Holes {
    std::int32_t count = 0;
    std::string firstReason;
    void add(const std::string& reason) {
      if (count++ == 0) firstReason = reason;
    }
  };
  Holes kept, changed, refused, inUse;
  // New messages whose name the backup test found taken in the backup
  // folder, so that they stay; told on standard error at the end.
  std::int32_t FiledCnt = 0;
  // Messages of other users that the run may not move out of its sticky
  // working folder, left alone unread and unlogged; told on standard error
  // at the end.
  std::int32_t LeftCnt = 0;
  // Messages of the listing not handled because a stop was requested.
  std::size_t notHandled = 0;

  CopyNumbers numbers;              // where each copy path's numbering stopped
  bool logFailureReported = false;  // the log's failure to open or write is told once
  // A failure to look into the backup folder is told once: it keeps every
  // message it meets from being handled.
  bool backupLookReported = false;
  // The folders of the run that it does not use, each told once on
  // standard error: a symbolic link (the sorting root or backup folder,
  // never followed) or another user's folder.
  std::set<std::string> foldersReported;
  // Called when a step below `folder` failed: says why if the folder is
  // another user's, ending the line with `consequence`, or, with `links`,
  // if it is a symbolic link; once per folder and run. Whether it is told,
  // now or before.
  bool reportUnusedFolder(const std::string& folder, std::string_view consequence,
                          bool links = true) {
    if (foldersReported.contains(folder)) return true;
    if (std::optional<std::string> owner = sys.files.foreignOwner(folder)) {
      sys.console.writeStderr("postvane: " + folder + " belongs to another user (" + *owner +
                              "); " + std::string(consequence) + "\n");
    } else if (links && sys.files.isLink(folder)) {
      sys.console.writeStderr("postvane: " + folder + " is a symbolic link; not followed\n");
    } else {
      return false;
    }
    foldersReported.insert(folder);
    return true;
  }
  // Standard error stays what it was at the start for the whole run, so one
  // look (an ioctl) serves every folder line.
  const bool stderrIsTerminal;
};

}  // namespace postvane
