// The system of a dry run: it reads the real folder through another System
// and keeps every change in memory, so that the run takes exactly the
// decisions a real run would (copy numbers, folders to make, messages
// already in the backup folder) while the folder stays as it is.
//
// - Reads, listings, the console and the clock go to the wrapped system,
//   under its own rules: what it would not follow or open is not read here
//   either.
// - Folders made, copies created and moves are kept as names, kinds and
//   sizes, never as bytes, and every later query or listing sees them.
// - What the run appends to its log goes to standard output instead, in
//   the same pieces; the log is never opened for writing. On a terminal the
//   control bytes other than CR and LF are shown as \xHH.
//
// What only a real write can meet (a full disk, a name the file system
// refuses, a folder or log that may not be written) is not foreseen: here
// such a write succeeds.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/system.h"

namespace sys {

class DryRunSystem : public System {
 public:
  explicit DryRunSystem(System& real);

  Presence query(const std::string& path) override;
  bool isLink(const std::string& path) override;
  Error makeDir(const std::string& path) override;
  Error readWhole(const std::string& path, std::string& bytes) override;
  File openRead(const std::string& path, Error& error) override;
  File createNew(const std::string& path, const File& message, Error& error) override;
  Error copyStream(const File& in, const std::string& inPath, const File& out,
                   const std::string& outPath) override;
  Error renameNoReplace(const std::string& from, const std::string& to) override;
  Error listFolder(const std::string& path, NameList& names) override;
  Error appendOnce(const std::string& path, std::string_view bytes) override;
  void writeStderr(std::string_view bytes) override { real_.writeStderr(bytes); }
  void writeStdout(std::string_view bytes) override { real_.writeStdout(bytes); }
  bool stderrIsTerminal() override { return real_.stderrIsTerminal(); }
  bool stdoutIsTerminal() override { return real_.stdoutIsTerminal(); }
  std::tm localNow() override { return real_.localNow(); }

  enum class Kind {
    folder,  // made by this run
    file,    // created by this run (a copy, the log)
    moved,   // a real entry that this run moved here
    gone,    // a real entry that this run moved away
  };
  struct Entry {
    Kind kind = Kind::file;
    std::uint64_t size = 0;    // bytes of a file this run created
    std::uint32_t origin = 0;  // a moved entry's real path, in origins_
  };
  // What this run changed at `path`, if anything; for tests.
  const Entry* changedAt(const std::string& path) const;

 private:
  struct Resolved;
  class DryFile;

  Resolved resolve(const std::string& path) const;
  Presence presenceOf(const Resolved& r);
  Presence parentPresence(const std::string& path);
  void put(const Resolved& r, Entry entry);
  Error realFailure(std::string_view op, const std::string& shown, const std::string& path,
                    Failure fallback);
  std::string shownOnStdout(std::string_view bytes) const;

  System& real_;
  const bool stdoutIsTerminal_;
  // By folder ("" is the working folder, no "." or empty parts), the
  // entries this run changed in it.
  std::unordered_map<std::string, std::unordered_map<std::string, Entry>> changes_;
  NameList origins_;
};

}  // namespace sys
