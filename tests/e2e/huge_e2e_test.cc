// Messages far larger than memory: a 40 GiB one with its headers at the
// top, which is read only as far as its headers, and a 3 GiB one without a
// Date line, which is searched to its end, are filed beside a small one
// that comes out byte for byte. A file-size limit keeps their copies short,
// and both files are sparse, so the test costs neither disk nor much time.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <string>

#include "tests/e2e/expect.h"
#include "tests/e2e/harness.h"

namespace {

using e2e::copiedLine;
using e2e::errorBlock;
using e2e::folderMadeLine;
using e2e::kFeb2;
using e2e::kJan13;

constexpr unsigned long kLimit = 1 << 20;  // the copies' file-size limit
constexpr off_t kGiB = off_t{1} << 30;

// Whether `path`, grown to `size` with a hole, takes next to no room: a
// file system without holes would have to write all of it.
bool growSparse(const std::string& path, off_t size) {
  struct stat st;
  return ::truncate(path.c_str(), size) == 0 && ::stat(path.c_str(), &st) == 0 &&
         st.st_blocks * 512 < static_cast<blkcnt_t>(kLimit);
}

std::string head(const std::string& path, std::size_t n) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes(n, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(n));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

off_t sizeOf(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// The log lines of a copy that the limit cut short.
std::string shortCopy(const std::string& name, const std::string& folder, const std::string& path) {
  return folderMadeLine(folder) + errorBlock("write " + path + ": File too large") +
         copiedLine(name, path);
}

TEST(HugeMessages, AreFiledBesideASmallOneWithBoundedMemory) {
  E2E_REQUIRE_POSIX_BINARY("a file-size limit (RLIMIT_FSIZE)");
  e2e::Scratch dir;
  const std::string top = e2e::mail("anna.berg", "bo.lind", kJan13, "");
  const std::string undated = "From: cleo\r\nTo: dan\r\nSubject: no date\r\n\r\n";
  const std::string small = e2e::mail("eve", "fay", kFeb2);
  dir.write("a-huge.eml", top);
  dir.write("b-undated.eml", undated);
  dir.write("c-small.eml", small);
  if (!growSparse(dir.at("a-huge.eml"), 40 * kGiB) ||
      !growSparse(dir.at("b-undated.eml"), 3 * kGiB)) {
    GTEST_SKIP() << "the scratch folder's file system keeps no sparse files";
  }
  e2e::ExpectedRun names;
  const std::string root = names.root(), backup = names.backup();
  const std::string aR = names.in("bo.lind", kJan13.stamp + "-R.eml");
  const std::string aS = names.in("anna.berg", kJan13.stamp + "-S.eml");
  const std::string bR = names.in("dan", "NotFound-R.eml");
  const std::string bS = names.in("cleo", "NotFound-S.eml");
  const std::string cR = names.in("fay", kFeb2.stamp + "-R.eml");
  const std::string cS = names.in("eve", kFeb2.stamp + "-S.eml");

  e2e::RunOptions options;
  options.fileSizeLimit = kLimit;
  e2e::RunResult r = dir.run(options);

  EXPECT_EQ(r.exitCode, 0);
  const std::string body =
      e2e::getFileLine("a-huge.eml") + e2e::readingLines("anna.berg", "bo.lind", kJan13) +
      e2e::rootMadeLine(root) + shortCopy("a-huge.eml", "bo.lind", aR) +
      shortCopy("a-huge.eml", "anna.berg", aS) + e2e::getFileLine("b-undated.eml") +
      e2e::headerLine("cleo", "dan", e2e::kNotFound) + shortCopy("b-undated.eml", "dan", bR) +
      shortCopy("b-undated.eml", "cleo", bS) + e2e::getFileLine("c-small.eml") +
      e2e::readingLines("eve", "fay", kFeb2) + folderMadeLine("fay") +
      copiedLine("c-small.eml", cR) + folderMadeLine("eve") + copiedLine("c-small.eml", cS) +
      e2e::backupMadeLine(backup) + e2e::movedLine("c-small.eml");
  EXPECT_TRUE(e2e::sameText(e2e::maskBanners(r.logAppended), e2e::framedLog(body, 6, 3)));
  // The copies cut at the limit get no name, so the two large messages
  // stay where they are, whole.
  EXPECT_EQ(r.stderrBytes,
            e2e::consoleText({"bo.lind", "anna.berg", "dan", "cleo", "fay", "eve"}, 3) +
                "postvane: 2 message(s) could not be filed and stay in this folder (" + aR +
                ": File too large); see Postvane.log\n");

  EXPECT_EQ(dir.read(cR), small);
  EXPECT_EQ(dir.read(cS), small);
  EXPECT_EQ(dir.read(names.backedUp("c-small.eml")), small);
  for (const std::string& copy : {aR, aS, bR, bS}) EXPECT_FALSE(dir.exists(copy)) << copy;
  EXPECT_EQ(sizeOf(dir.at("a-huge.eml")), 40 * kGiB);
  EXPECT_EQ(sizeOf(dir.at("b-undated.eml")), 3 * kGiB);
  EXPECT_EQ(head(dir.at("a-huge.eml"), top.size()), top);

#ifdef POSTVANE_MEASURES_MEMORY
  // Only an optimised build without sanitizers says what a user's run
  // takes; the run is this process's only child.
  struct rusage children;
  ASSERT_EQ(::getrusage(RUSAGE_CHILDREN, &children), 0);
  EXPECT_LT(children.ru_maxrss, 64 * 1024) << "peak memory in KiB";
  std::cout << "peak memory of the run: " << children.ru_maxrss << " KiB\n";
#endif
}

}  // namespace
