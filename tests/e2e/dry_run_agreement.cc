/*
 * Compares a dry run of a folder with the real run that follows it, and says beforehand when the
 * two can't be expected to agree. whyNoDryRunBefore looks at the run's options and at the running
 * test's name, and gives a reason to go without the dry run, or an empty string. treeWithInodes
 * turns a folder into one text, so that a snapshot from each side of the dry run shows by plain
 * comparison whether it changed anything. expectDryRunAgrees takes both snapshots and both
 * results, and needs the second snapshot taken before the real run starts, since that run does
 * change the folder.
 */
#include "tests/e2e/dry_run_agreement.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/e2e/expect.h"

namespace e2e {

namespace {

// The tests whose runs only a real write, a refused right or a race can
// decide, with the reason; matched by the start of the test's full name
// (suite, then test, then any parameter).
const std::vector<std::pair<std::string_view, std::string_view>> kOnlyARealRunMeets = {
    {"UnsafeInput.NoHeaderValueReachesOutsideTheRootTheBackupAndTheLog",
     "an address longer than a name may be: only the folder's creation meets the refusal"},
    {"Survival.AddressLongerThanANameMayBeFailsItsCopyOnly",
     "an address longer than a name may be: only the folder's creation meets the refusal"},
    {"SharedFolder.LinksPlantedByAnotherUserReachNothingOutsideTheFolder",
     "the log is another user's link: only the log's open for writing refuses it"},
    {"SharedFolder.FifosStallNothing",
     "a FIFO as the log: only the log's open for writing meets it"},
    {"Survival.LogThatIsAFolderIsReportedOnceAndLeftAlone",
     "a folder as the log: only the log's open for writing meets it"},
    {"LogCannotBeOpened/RightsLogBlocked.", "a log that cannot be written: only its open meets it"},
    {"WholeFilingDisk.", "a full disk: only a real write meets it"},
    {"WholeFilingMove.AMoveThatFailsTakesBothCopiesBack",
     "an immutable backup folder: only the real move meets it"},
    {"WholeFilingNames.AddressLongerThanANameIsFiledWithItsOtherCopy",
     "an address longer than a name may be: only the folder's creation meets the refusal"},
};

// Gives "Suite.Test", the form that kOnlyARealRunMeets is matched against. Outside a test it gives
// an empty string, which starts with none of the entries, so no exception applies.
std::string runningTest() {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  if (info == nullptr) return "";
  return std::string(info->test_suite_name()) + "." + info->name();
}

// 8 MiB, or 8388608 bytes: a regular file of up to and including this size goes into the snapshot
// whole, a larger one by size and change time.
constexpr off_t kBytesCompared = 8 << 20;

// A file that cannot be opened reads as empty.
std::string fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Appends an entry for each name below root/relative, with a folder's contents right after the
// folder itself. A folder that cannot be opened adds nothing beyond its own entry.
void describe(const std::string& root, const std::string& relative, std::string& into) {
  std::string path = relative.empty() ? root : root + "/" + relative;
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return;
  std::vector<std::string> names;
  while (struct dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(dir);
  // readdir promises no order, and two snapshots of an unchanged folder must be equal texts.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    std::string inner = relative.empty() ? name : relative + "/" + name;
    struct stat st;
    // lstat describes a symbolic link itself, so a link to a folder is not descended into and the
    // walk stays below the root.
    if (::lstat((root + "/" + inner).c_str(), &st) != 0) continue;
    // The inode number tells a file that was replaced by an identical one from a file left alone.
    into += inner + " ino " + std::to_string(st.st_ino) + " mode " + std::to_string(st.st_mode);
    if (S_ISLNK(st.st_mode)) {
      char target[4096];
      // readlink adds no closing zero byte, so the target's length comes from n.
      ssize_t n = ::readlink((root + "/" + inner).c_str(), target, sizeof target);
      into += " -> " + std::string(target, n > 0 ? static_cast<std::size_t>(n) : 0);
    } else if (S_ISREG(st.st_mode) && st.st_size <= kBytesCompared) {
      into += " bytes " + fileBytes(root + "/" + inner);
    } else if (S_ISREG(st.st_mode)) {
      // The change time stands in for the bytes: a write moves it even where the size stays the
      // same.
      into += " size " + std::to_string(st.st_size) + " changed " +
              std::to_string(st.st_ctim.tv_sec) + "." + std::to_string(st.st_ctim.tv_nsec);
    }
    into += "\n";
    if (S_ISDIR(st.st_mode)) describe(root, inner, into);
  }
}

}  // namespace

// The first reason that holds is returned; the test's name is looked up last, once no option rules
// the dry run out.
std::string whyNoDryRunBefore(const RunOptions& o) {
  if (!o.args.empty()) return "not a run of the folder: it has arguments";
  if (!posixBinary()) return "under a command (Wine): the comparison is made on the native build";
  if (!o.prefix.empty()) return "under strace, which injects failures and delays";
  if (o.killOnceLogGrownBy || !o.signalsWhenStderrFull.empty() || o.whenStderrFull) {
    return "killed or stopped at a moment of the real run";
  }
  if (o.beforeStart)
    return "a trap set for the run's own access, which the dry run's read would spring";
  if (o.fileSizeLimit) return "a file-size limit, which only a real write meets";
  if (o.uid || o.gid || o.rightsRefused) return "a run that missing rights bind";
  if (o.stderrMode != Stderr::pipe) return "standard error is not a plain pipe";
  std::string test = runningTest();
  for (const auto& [name, reason] : kOnlyARealRunMeets) {
    // An entry that ends in "." covers its whole suite, while one with a test name also covers
    // that test's parameters.
    if (test.starts_with(name)) return std::string(reason);
  }
  return "";
}

std::string treeWithInodes(const std::string& root) {
  std::string tree;
  describe(root, "", tree);
  return tree;
}

void expectDryRunAgrees(const RunResult& shown, const RunResult& real, const std::string& before,
                        const std::string& after, const RunOptions& options) {
  EXPECT_EQ(shown.exitCode, real.exitCode) << "the dry run's exit status";
  EXPECT_EQ(before, after) << "the dry run changed the folder";
  // The log is the real run's alone, so the dry run's standard output is held against what the
  // real run appended.
  EXPECT_TRUE(sameText(maskBanners(shown.stdoutBytes, options.tz),
                       maskBanners(real.logAppended, options.tz)))
      << "the dry run's standard output is not the log text of the real run after it";
  // A run refused (status 2), or kept out by another postvane (75), is no
  // dry run either, and ends with no line of its own.
  bool ran = real.exitCode != 2 && real.exitCode != 75;
  // With a real exit status of 0 the dry run must end with kDryRunLine; with 75 both texts must be
  // equal as they are.
  EXPECT_TRUE(sameText(shown.stderrBytes, real.stderrBytes + (ran ? kDryRunLine : "")))
      << "the dry run's standard error is not the real run's and its own last line";
}

}  // namespace e2e
