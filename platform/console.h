// Standard error and output of the run.
#pragma once

#include <string_view>

namespace sys {

class Console {
 public:
  virtual ~Console() = default;

  // One write; the outcome is not looked at (a closed or full console must
  // not stop the filing).
  virtual void writeStderr(std::string_view bytes) = 0;
  virtual void writeStdout(std::string_view bytes) = 0;
  // Whether the stream is a terminal (on Windows a console), where control
  // bytes of outside text are shown escaped and the progress line is drawn.
  virtual bool stderrIsTerminal() = 0;
  virtual bool stdoutIsTerminal() = 0;
};

}  // namespace sys
