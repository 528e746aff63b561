// postvane: files the .eml messages of the working directory by address,
// moves each into today's backup folder and logs every step.
#include <string>
#include <string_view>

#include "activity_log/log.h"
#include "filing/copy.h"
#include "filing/move.h"
#include "headers/reader.h"
#include "platform/sys.h"
#include "sweep/run_values.h"

namespace postvane {

namespace {

bool isMessageName(std::string_view fName) {
  return fName.size() >= 4 && fName.substr(fName.size() - 4) == ".eml";
}

// Only "not found" makes a message new: any other failure to look at the
// backup path is treated as present, so a message is never handled twice.
bool isInBackup(const std::string& fName) {
  return sys::query(mFld + "/" + fName) != sys::Presence::notFound;
}

void handleMessage(const std::string& fName) {
  MessageFacts facts = fRead(fName);
  mProc(fName, facts.fDate + "-R", facts.fTo);
  mProc(fName, facts.fDate + "-S", facts.fFrom);
  mMove(fName);
  ++MovCnt;
}

void sweepEntry(std::string_view entry) {
  if (!isMessageName(entry)) return;
  std::string fName(entry);
  bLog("Get File: " + fName + "\r\n");
  if (isInBackup(fName)) {
    bLog("Aborted Because Exists!\r\n");
    return;
  }
  handleMessage(fName);
}

void finish() {
  sys::writeStderr("\nFinished: " + std::to_string(MovCnt) + " Email Moved!\n");
  bLog("\r\nAll Folder Created: " + std::to_string(FldCnt));
  bLog("\r\nAll Emails Moved: " + std::to_string(MovCnt) + "\r\n");
  bLog("\r\nFinished at " + sys::dateTimeText(sys::localNow()) + "\r\n\r\n\r\n");
}

}  // namespace

void sweep() {
  bLog("\r\n===\r\nExecuting at " + sys::dateTimeText(sys::localNow()) + "\r\n");
  mFld = "~MovedEmails " + sys::dateText(sys::localNow());
  mPlc = "AllMails " + sys::dateText(sys::localNow());
  // The whole listing is taken and sorted before the first entry is
  // handled, so the run's own folders and moves cannot change it.
  sys::NameList files;
  sys::listFolder("./", files);
  files.sortBytewise();
  for (std::size_t i = 0; i < files.size(); ++i) sweepEntry(files[i]);
  finish();
}

}  // namespace postvane

int main() {
  sys::prepareProcess();
  postvane::sweep();
  return 0;
}
