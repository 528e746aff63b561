// The run's folders held open by the POSIX system: what stands at a folder's
// name is compared with what is held at each query of it, so a folder
// removed or replaced by another program is never written into; however
// many folders a run meets, the descriptors held stay bounded; and the
// working folder's lock keeps out what it may not share.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/system.h"
#include "tests/support/scratch.h"

namespace {

// Runs the test in a scratch folder, with no folder held from before.
class HeldFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(::getcwd(home_, sizeof home_), nullptr);
    ASSERT_EQ(::chdir(scratch_.path().c_str()), 0);
    system_.releaseFolders();
  }
  void TearDown() override {
    system_.releaseFolders();
    ASSERT_EQ(::chdir(home_), 0);
  }

  // Creates `path` as a copy is created and named, and closes it again.
  bool create(const std::string& path) {
    sys::Error error;
    auto file = system_.createNew(path, nullptr, error);
    return !error && file != nullptr && !file->nameAs(path) && !file->close();
  }

  support::Scratch scratch_;
  sys::Files& system_ = sys::realSystem().files;

 private:
  char home_[PATH_MAX] = "";
};

std::size_t openDescriptors() {
  std::size_t count = 0;
  DIR* fds = ::opendir("/proc/self/fd");
  if (fds == nullptr) return 0;
  while (struct dirent* entry = ::readdir(fds)) count += entry->d_name[0] != '.';
  ::closedir(fds);
  return count;
}

TEST_F(HeldFolders, AFolderReplacedMeanwhileIsNotWrittenInto) {
  ASSERT_FALSE(system_.makeDir("root"));
  ASSERT_FALSE(system_.makeDir("root/a"));
  ASSERT_TRUE(create("root/a/first.eml"));
  // Another program moves the folder away and puts another in its place.
  ASSERT_EQ(std::rename("root/a", "root/old"), 0);
  ASSERT_EQ(::mkdir("root/a", 0777), 0);
  EXPECT_EQ(system_.query("root/a"), sys::Presence::exists);
  ASSERT_TRUE(create("root/a/second.eml"));
  EXPECT_TRUE(scratch_.exists("root/a/second.eml"));
  EXPECT_FALSE(scratch_.exists("root/old/second.eml"));
}

TEST_F(HeldFolders, AFolderRemovedMeanwhileIsFoundMissingAndMadeAgain) {
  ASSERT_FALSE(system_.makeDir("root"));
  ASSERT_FALSE(system_.makeDir("root/a"));
  ASSERT_TRUE(create("root/a/first.eml"));
  ASSERT_EQ(std::rename("root", "gone"), 0);
  EXPECT_EQ(system_.query("root"), sys::Presence::notFound);
  EXPECT_EQ(system_.query("root/a"), sys::Presence::notFound);
  ASSERT_FALSE(system_.makeDir("root"));
  ASSERT_FALSE(system_.makeDir("root/a"));
  ASSERT_TRUE(create("root/a/second.eml"));
  EXPECT_TRUE(scratch_.exists("root/a/second.eml"));
  EXPECT_FALSE(scratch_.exists("gone/a/second.eml"));
}

TEST_F(HeldFolders, ManyFoldersHoldABoundedNumberOfDescriptors) {
  std::size_t before = openDescriptors();
  ASSERT_FALSE(system_.makeDir("root"));
  for (int i = 0; i < 1500; ++i) {
    std::string folder = "root/" + std::to_string(i);
    ASSERT_EQ(system_.query(folder), sys::Presence::notFound);
    ASSERT_FALSE(system_.makeDir(folder));
    ASSERT_TRUE(create(folder + "/copy.eml")) << folder;
  }
  // Folders let go for room are opened again when they are needed.
  for (int i = 0; i < 1500; ++i) {
    std::string folder = "root/" + std::to_string(i);
    ASSERT_EQ(system_.query(folder), sys::Presence::exists);
    ASSERT_EQ(system_.query(folder + "/copy.eml"), sys::Presence::exists) << folder;
  }
  EXPECT_LE(openDescriptors(), before + 1025);
  system_.releaseFolders();
  EXPECT_EQ(openDescriptors(), before);
}

TEST_F(HeldFolders, PathsFromTheFileSystemsRootAreHeldToo) {
  std::string inside = scratch_.path() + "/root";
  ASSERT_FALSE(system_.makeDir(inside));
  EXPECT_EQ(system_.query(inside), sys::Presence::exists);
  ASSERT_TRUE(create(inside + "/copy.eml"));
  EXPECT_TRUE(scratch_.exists("root/copy.eml"));
  EXPECT_EQ(system_.query("/"), sys::Presence::exists);
}

}  // namespace

// The lock on the working folder is a flock() of the folder itself: another
// descriptor of it, as another postvane holds one, keeps out what it may not
// share, and the run's unlock lets the next one in.
TEST_F(HeldFolders, TheFolderLockSharesOnlyWithSharedLocks) {
  int other = ::open(".", O_RDONLY | O_DIRECTORY);
  ASSERT_GE(other, 0);
  ASSERT_EQ(::flock(other, LOCK_SH | LOCK_NB), 0);
  sys::SystemFailure why;
  EXPECT_EQ(system_.lockFolder(false, &why), sys::FolderLock::busy);
  EXPECT_EQ(system_.lockFolder(true, &why), sys::FolderLock::held);
  system_.unlockFolder();
  ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(system_.lockFolder(true, &why), sys::FolderLock::busy);
  ASSERT_EQ(::flock(other, LOCK_UN), 0);
  EXPECT_EQ(system_.lockFolder(false, &why), sys::FolderLock::held);
  EXPECT_NE(::flock(other, LOCK_SH | LOCK_NB), 0) << "the run's lock is not held";
  system_.unlockFolder();
  EXPECT_EQ(::flock(other, LOCK_SH | LOCK_NB), 0) << "the run's lock was not let go";
  ::close(other);
}
