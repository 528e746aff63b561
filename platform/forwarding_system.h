// A System that hands every call on to another one unchanged: the base of a
// layer that changes only a few of them (the progress line changes the
// console). Every method of System is forwarded here, those with a default
// too, so that no layer quietly answers with a default in place of the
// system below it; a method added to System belongs here as well.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/system.h"

namespace sys {

class ForwardingSystem : public System {
 public:
  explicit ForwardingSystem(System& inner) : inner_(inner) {}

  Presence query(const std::string& path, SystemFailure* why = nullptr) override {
    return inner_.query(path, why);
  }
  bool isLink(const std::string& path) override { return inner_.isLink(path); }
  std::optional<std::string> ownLinkTarget(const std::string& path) override {
    return inner_.ownLinkTarget(path);
  }
  std::string nameKey(std::string_view name) override { return inner_.nameKey(name); }
  std::optional<std::string> foreignOwner(const std::string& path) override {
    return inner_.foreignOwner(path);
  }
  void releaseFolders() override { inner_.releaseFolders(); }
  Error makeDir(const std::string& path) override { return inner_.makeDir(path); }
  File openRead(const std::string& path, Error& error) override {
    return inner_.openRead(path, error);
  }
  Error readAt(const File& file, const std::string& path, std::uint64_t offset, char* into,
               std::size_t size, std::size_t& got) override {
    return inner_.readAt(file, path, offset, into, size, got);
  }
  File createNew(const std::string& path, const File& message, Error& error) override {
    return inner_.createNew(path, message, error);
  }
  Error copyStream(const File& in, const std::string& inPath, const File& out,
                   const std::string& outPath) override {
    return inner_.copyStream(in, inPath, out, outPath);
  }
  Error renameNoReplace(const std::string& from, const std::string& to) override {
    return inner_.renameNoReplace(from, to);
  }
  Error finishMove(const std::string& from, const std::string& to, bool& finished) override {
    return inner_.finishMove(from, to, finished);
  }
  Error listFolder(const std::string& path, NameList& names) override {
    return inner_.listFolder(path, names);
  }
  Error appendOnce(const std::string& path, std::string_view bytes) override {
    return inner_.appendOnce(path, bytes);
  }
  void writeStderr(std::string_view bytes) override { inner_.writeStderr(bytes); }
  void writeStdout(std::string_view bytes) override { inner_.writeStdout(bytes); }
  bool stderrIsTerminal() override { return inner_.stderrIsTerminal(); }
  bool stdoutIsTerminal() override { return inner_.stdoutIsTerminal(); }
  std::tm localNow() override { return inner_.localNow(); }
  const std::vector<ZoneEntry>& localZoneEntries() override { return inner_.localZoneEntries(); }
  LocalTime localTimeAt(std::int64_t unixSeconds) override {
    return inner_.localTimeAt(unixSeconds);
  }
  std::int64_t monotonicMilliseconds() override { return inner_.monotonicMilliseconds(); }
  bool stopRequested() override { return inner_.stopRequested(); }

 protected:
  System& inner() { return inner_; }

 private:
  System& inner_;
};

}  // namespace sys
