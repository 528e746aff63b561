// The base of the dry run: what only reads goes to the real files; every
// call that would change the disk is left pure here, so that the layer
// above must answer each one itself and none can reach the real folder by
// a default. A call added to Files that changes the disk belongs among the
// pure ones below.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/files.h"

namespace sys {

class ReadingFiles : public Files {
 public:
  explicit ReadingFiles(Files& real) : real_(real) {}

  // --- reads, forwarded ---------------------------------------------------
  Presence query(const std::string& path, SystemFailure* why = nullptr) override {
    return real_.query(path, why);
  }
  bool isLink(const std::string& path) override { return real_.isLink(path); }
  std::optional<std::string> foreignOwner(const std::string& path) override {
    return real_.foreignOwner(path);
  }
  std::optional<std::string> ownLinkTarget(const std::string& path) override {
    return real_.ownLinkTarget(path);
  }
  bool oneFile(const std::string& a, const std::string& b) override { return real_.oneFile(a, b); }
  std::string nameKey(std::string_view name) override { return real_.nameKey(name); }
  Error listFolder(const std::string& path, NameList& names) override {
    return real_.listFolder(path, names);
  }
  std::unique_ptr<MessageFile> openRead(const std::string& path, Error& error) override {
    return real_.openRead(path, error);
  }
  bool mayMove(const std::string& name) override { return real_.mayMove(name); }
  void releaseFolders() override { real_.releaseFolders(); }

  // --- the hold on the real folder ------------------------------------------
  // A dry run changes nothing, so it shares the folder with other dry runs
  // whatever it is asked, and is kept out only by a run that files it.
  FolderLock lockFolder(bool, SystemFailure* why) override { return real_.lockFolder(true, why); }
  void unlockFolder() override { real_.unlockFolder(); }

  // --- changes, never forwarded -------------------------------------------
  Error makeDir(const std::string& path) override = 0;
  std::unique_ptr<CopyFile> createNew(const std::string& path, const MessageFile* message,
                                      Error& error) override = 0;
  Error renameNoReplace(const std::string& from, const std::string& to) override = 0;
  Error finishMove(const std::string& from, const std::string& to, bool& finished) override = 0;
  Error appendOnce(const std::string& path, std::string_view bytes) override = 0;

 protected:
  Files& real() const { return real_; }

 private:
  Files& real_;
};

}  // namespace sys
