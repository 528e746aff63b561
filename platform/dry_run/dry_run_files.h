// The files of a dry run: it reads the real folder through the real Files
// (its base, reading_files.h, forwards nothing else) and keeps every change
// in memory, so that the run takes exactly the
// decisions a real run would (copy numbers, folders to make, messages
// already in the backup folder) while the folder stays as it is.
//
// - Reads and listings go to the wrapped files, under their own rules: what
//   they would not follow or open is not read here either.
// - Folders made, copies created and moves are kept as names, kinds and
//   sizes, never as bytes, and every later query or listing sees them.
//   Names are one where the wrapped system's file system takes them as one
//   (nameKey): on Windows, names that differ only in case or meet in one
//   Windows spelling.
// - A message that is the user's own link is followed here through this
//   run's changes, so that a link to a message this run moved away leads
//   nowhere, as it does in the real run by then.
// - A move that an earlier run cut short (one file under both names) is
//   finished here as the real run finishes it.
// - What the run appends to its log goes to standard output instead, in
//   the same pieces; the log is never opened for writing. On a terminal the
//   control bytes other than CR and LF are shown as \xHH.
//
// What only a real write can meet (a full disk, a name the file system
// refuses, a folder or log that may not be written) is not foreseen: here
// such a write succeeds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/console.h"
#include "platform/dry_run/reading_files.h"

namespace sys {

class DryRunFiles final : public ReadingFiles {
 public:
  // The log's text goes to `console`'s standard output.
  DryRunFiles(Files& real, Console& console);

  Presence query(const std::string& path, SystemFailure* why = nullptr) override;
  bool isLink(const std::string& path) override;
  std::optional<std::string> foreignOwner(const std::string& path) override;
  std::optional<std::string> ownLinkTarget(const std::string& path) override;
  bool oneFile(const std::string& a, const std::string& b) override;
  std::unique_ptr<MessageFile> openRead(const std::string& path, Error& error) override;
  Error listFolder(const std::string& path, NameList& names) override;

  Error makeDir(const std::string& path) override;
  std::unique_ptr<CopyFile> createNew(const std::string& path, const MessageFile* message,
                                      Error& error) override;
  Error renameNoReplace(const std::string& from, const std::string& to) override;
  Error finishMove(const std::string& from, const std::string& to, bool& finished) override;
  Error appendOnce(const std::string& path, std::string_view bytes) override;

  enum class Kind : std::uint8_t {
    none,    // nothing changed here after all
    folder,  // made by this run
    file,    // created by this run (a copy, the log)
    moved,   // a real entry that this run moved here
    gone,    // a real entry that this run moved away
  };
  struct Entry {
    Kind kind = Kind::none;
    std::uint64_t value = 0;  // a file's size in bytes, a moved entry's origin
  };
  // What this run changed at `path`, if anything; for tests.
  std::optional<Entry> changedAt(const std::string& path) const;

 private:
  // The entries this run changed in one folder, held compactly: a folder
  // of 100,000 moved messages is the normal case, so a name costs its
  // bytes and a few numbers, never a node of its own.
  class FolderChanges {
   public:
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);
    // By the name's key (keyOf).
    std::size_t find(std::string_view key) const;
    void set(std::string_view key, std::string_view name, Entry entry);
    std::size_t size() const { return keys_.size(); }
    // The name as the run first spelled it.
    std::string_view name(std::size_t i) const {
      return spellings_.size() != 0 ? spellings_[i] : keys_[i];
    }
    Entry entry(std::size_t i) const { return {kinds_[i], values_[i]}; }

   private:
    std::size_t slotOf(std::string_view key) const;
    void grow();

    NameList keys_;
    NameList spellings_;  // only once a name is spelled otherwise than its key
    std::vector<Kind> kinds_;
    std::vector<std::uint64_t> values_;
    std::vector<std::uint32_t> slots_;  // open addressing: index + 1, 0 is free
  };
  struct Resolved;
  class DryMessage;
  class DryCopy;

  std::string_view keyOf(std::string_view name, std::string& buffer) const;
  Resolved resolve(const std::string& path) const;
  Resolved resolveForReading(const std::string& path);
  Presence presenceOf(const Resolved& r, SystemFailure* why = nullptr);
  Presence parentPresence(const Resolved& r);
  void put(const Resolved& r, Entry entry);
  Error realFailure(std::string_view op, const std::string& shown, const std::string& path,
                    Failure fallback);
  Error roomFor(std::string_view op, const std::string& shown, const Resolved& r);
  std::string shownOnStdout(std::string_view bytes) const;
  // The copy `key` in `folder` holds `size` bytes, if this run made it.
  void sizeCopy(const std::string& folder, const std::string& key, std::uint64_t size);
  // The copy `key` in `folder`, which this run made, taken back.
  void dropCopy(const std::string& folder, const std::string& key);

  Console& console_;
  const bool stdoutIsTerminal_;
  // By folder ("" is the working folder, no "." or empty parts), the
  // entries this run changed in it.
  std::unordered_map<std::string, FolderChanges> changes_;
  NameList origins_;  // the real paths of the moved entries
};

}  // namespace sys
