#include "sweep/progress.h"

namespace postvane {

namespace {

constexpr std::int64_t kQuietStart = 1000;  // milliseconds without a line
constexpr std::int64_t kRedrawEvery = 100;  // milliseconds between drawings

}  // namespace

std::string groupedDigits(std::size_t n) {
  std::string digits = std::to_string(n), grouped;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) grouped.push_back(',');
    grouped.push_back(digits[i]);
  }
  return grouped;
}

ProgressConsole::ProgressConsole(sys::Console& inner, sys::Clock& clock)
    : inner_(inner), clock_(clock), onTerminal_(inner.stderrIsTerminal()) {}

bool ProgressConsole::stdoutIsTerminal() {
  if (stdoutTerminal_ < 0) stdoutTerminal_ = inner_.stdoutIsTerminal() ? 1 : 0;
  return stdoutTerminal_ == 1;
}

void ProgressConsole::begin(std::size_t total) {
  if (!onTerminal_) return;
  running_ = true;
  total_ = total;
  done_ = 0;
  nextDrawing_ = clock_.monotonicMilliseconds() + kQuietStart;
}

void ProgressConsole::advance() {
  ++done_;
  if (!running_) return;
  std::int64_t now = clock_.monotonicMilliseconds();
  if (now < nextDrawing_) return;
  nextDrawing_ = now + kRedrawEvery;
  // The counts only grow, so the new text covers the old one entirely.
  std::string text(1, '\r');
  text.append(lineText());
  inner_.writeStderr(text);
  shown_ = true;
  shownWidth_ = text.size() - 1;
}

void ProgressConsole::end() {
  if (shown_) inner_.writeStderr(clearingText());
  shown_ = false;
  running_ = false;
}

void ProgressConsole::writeStderr(std::string_view bytes) {
  if (!shown_) {
    inner_.writeStderr(bytes);
    return;
  }
  std::string text = clearingText();
  text.append(bytes);
  // Only after a whole line does the cursor stand where the line belongs.
  shown_ = !bytes.empty() && bytes.back() == '\n';
  if (shown_) {
    std::string line = lineText();
    text.append(line);
    shownWidth_ = line.size();
  }
  inner_.writeStderr(text);
}

void ProgressConsole::writeStdout(std::string_view bytes) {
  if (shown_ && stdoutIsTerminal()) {
    inner_.writeStderr(clearingText());
    shown_ = false;
  }
  inner_.writeStdout(bytes);
}

// Built by appending: GCC 12 warns falsely (-Wrestrict) on "literal" +
// std::string in an optimised build.
std::string ProgressConsole::lineText() const {
  std::string line = "postvane: ";
  line.append(groupedDigits(done_)).append(" of ").append(groupedDigits(total_));
  return line.append(" messages");
}

std::string ProgressConsole::clearingText() const {
  std::string text(shownWidth_ + 2, ' ');
  text.front() = '\r';
  text.back() = '\r';
  return text;
}

}  // namespace postvane
