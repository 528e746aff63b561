// The console's control events as the run sees them; each case runs in a
// process of its own, as the flags they set last for the process.
#include "platform/windows/stop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "platform/process.h"
#include "platform/system.h"

namespace {

// Closing the window: the run is asked to stop, the read in hand fails at
// once, and the console's thread is held until the run has written its
// end, so that Windows does not end the process before.
TEST(ConsoleClose, StopsTheRunAbandonsReadsAndWaitsForItsEnd) {
  const std::string path = "close-test.eml";
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fputs("From: a\r\n\r\nbody\r\n", f);
  std::fclose(f);
  sys::System system = sys::realSystem();
  sys::Files& files = system.files;
  sys::Clock& clock = system.clock;
  sys::Error error;
  std::unique_ptr<sys::MessageFile> message = files.openRead(path, error);
  ASSERT_FALSE(error) << error.message();

  std::atomic<bool> returned{false};
  std::thread console([&] {
    EXPECT_TRUE(sys::windows::onConsoleEvent(CTRL_CLOSE_EVENT));
    returned = true;
  });
  while (!sys::stopSignalled()) ::Sleep(1);
  EXPECT_TRUE(sys::windows::closeRequested());
  EXPECT_TRUE(clock.stopRequested());
  char block[64];
  std::size_t got = 0;
  sys::Error read = message->readAt(0, block, sizeof block, got);
  ASSERT_TRUE(read.failed());
  EXPECT_EQ(read.code(), ERROR_CANCELLED);
  EXPECT_TRUE(read.message().starts_with("read " + path + ": ")) << read.message();
  ::Sleep(200);
  EXPECT_FALSE(returned.load());
  sys::windows::runEnded();
  console.join();
  EXPECT_TRUE(returned.load());
  message.reset();
  std::remove(path.c_str());
}

// Ctrl+C asks for a stop between messages and leaves reads alone; log-off
// and shut-down are not this program's to handle (they reach services).
TEST(ConsoleClose, CtrlCLeavesTheStepInHandAndLogOffIsPassedOn) {
  EXPECT_FALSE(sys::windows::onConsoleEvent(CTRL_LOGOFF_EVENT));
  EXPECT_FALSE(sys::windows::onConsoleEvent(CTRL_SHUTDOWN_EVENT));
  EXPECT_FALSE(sys::stopSignalled());
  EXPECT_TRUE(sys::windows::onConsoleEvent(CTRL_C_EVENT));
  EXPECT_TRUE(sys::stopSignalled());
  EXPECT_FALSE(sys::windows::closeRequested());
  // The second request goes on to the default handler.
  EXPECT_FALSE(sys::windows::onConsoleEvent(CTRL_BREAK_EVENT));
}

}  // namespace
