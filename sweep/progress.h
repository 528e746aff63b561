// How far a long run has come, on one line of the terminal that standard
// error goes to: "postvane: 12,345 of 100,000 messages", rewritten in place.
//
// The line is a layer over another console; everything else passes through
// unchanged. It first shows after a second, so that a short
// run shows none, and is drawn at most ten times a second; the clock it
// reads is the system's monotonic one, which costs no system call. Any
// other line written to standard error clears it first and draws it again
// after itself, in the same write; a write to standard output on a
// terminal (a dry run's log text) clears it until its next drawing.
//
// When standard error is not a terminal the layer passes every call
// through as it is: not one byte more, and no reading of the clock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/console.h"

namespace postvane {

class ProgressConsole final : public sys::Console {
 public:
  // Paced by `clock`'s monotonic readings.
  ProgressConsole(sys::Console& inner, sys::Clock& clock);

  // The run is about to handle `total` messages; the clock starts now.
  void begin(std::size_t total);
  // One more of them is done.
  void advance();
  // Takes the line away for good, before the run's closing lines.
  void end();

  void writeStderr(std::string_view bytes) override;
  void writeStdout(std::string_view bytes) override;
  // Asked of the inner console once each, so that the layer adds no call.
  bool stdoutIsTerminal() override;
  bool stderrIsTerminal() override { return onTerminal_; }

 private:
  std::string lineText() const;
  std::string clearingText() const;

  sys::Console& inner_;
  sys::Clock& clock_;
  const bool onTerminal_;    // standard error is a terminal
  int stdoutTerminal_ = -1;  // unknown until asked
  bool running_ = false;     // between begin() and end(), on a terminal
  bool shown_ = false;       // the line stands on the terminal now
  std::size_t shownWidth_ = 0;
  std::size_t done_ = 0, total_ = 0;
  std::int64_t nextDrawing_ = 0;  // the clock's reading from which the line may be drawn
};

// `n` with a comma between groups of three digits: 12,345.
std::string groupedDigits(std::size_t n);

}  // namespace postvane
