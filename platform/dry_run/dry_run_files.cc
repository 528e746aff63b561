#include "platform/dry_run/dry_run_files.h"

#include "platform/path_parts.h"
#include "platform/text.h"

#include <algorithm>
#include <functional>
#include <utility>

namespace sys {

namespace {

std::string joined(const std::string& folder, std::string_view name) {
  return folder.empty() ? std::string(name) : folder + "/" + std::string(name);
}

// Texts for outcomes that the wrapped system is never asked about, because
// the entry is one this run made or moved: the run never reads them, and
// it only hears of a taken name to try the next one.
constexpr std::string_view kTaken = "File exists";
constexpr std::string_view kMissing = "No such file or directory";
constexpr std::string_view kNotRead = "made by this dry run, so not read";
constexpr std::string_view kUnderFile = "Not a directory";

// The block in which a copy's bytes are counted.
constexpr std::size_t kCopyBlock = 65536;

SystemFailure failureOf(Failure kind) {
  return {kind, 0, std::string(kind == Failure::exists ? kTaken : kMissing)};
}

// The failure of a call on the real path behind `path`, told of `path`, as
// the run named it.
Error toldOf(const Error& failure, const std::string& path) {
  std::string_view op = failure.message();
  op = op.substr(0, op.find(' '));
  return Error::fileOp(op, path, {failure.kind(), failure.code(), failure.systemMessage()});
}

}  // namespace

// Where a path leads once this run's changes are laid over the real folder.
struct DryRunFiles::Resolved {
  enum class State {
    real,       // nothing changed here: ask the wrapped system at realPath
    changed,    // a folder or file this run made: `entry`
    absent,     // moved away by this run, or missing in a folder it made
    underFile,  // a path inside a file this run made
  };
  State state = State::real;
  std::string folder;          // the parent's keys, without "." or empty parts
  std::string name;            // the last part; empty for the working folder
  std::string key;             // the last part's key (keyOf)
  std::string realPath;        // the path in the real folder
  std::optional<Entry> entry;  // what this run changed at the path itself
};

// A copy this run created: where its size is kept.
class DryRunFiles::DryCopy final : public CopyFile {
 public:
  DryCopy(DryRunFiles& owner, std::string path, std::string folder, std::string key)
      : CopyFile(std::move(path)), owner(owner), folder(std::move(folder)), key(std::move(key)) {}
  // The copy stands at its name from its creation: what a real run finds
  // taken at the naming, this one finds taken at the creation, and both
  // pass on to the same next number.
  Error nameAs(const std::string&) override { return {}; }
  Error close() override { return {}; }
  Error takeBack() override {
    owner.dropCopy(folder, key);
    return {};
  }
  DryRunFiles& owner;
  std::string folder, key;
};

// A message opened through the wrapped files. It is read there, as the real
// copy would read it, so a read that fails there fails here; of a copy's
// bytes only their count is kept.
class DryRunFiles::DryMessage final : public MessageFile {
 public:
  DryMessage(std::string path, std::unique_ptr<MessageFile> message)
      : MessageFile(std::move(path)), message_(std::move(message)) {}

  Error readAt(std::uint64_t offset, char* into, std::size_t size, std::size_t& got) override {
    Error read = message_->readAt(offset, into, size, got);
    return read && message_->path() != path() ? toldOf(read, path()) : read;
  }

  Error copyInto(CopyFile& out) override {
    auto& copy = static_cast<DryCopy&>(out);
    std::vector<char> block(kCopyBlock);
    std::uint64_t size = 0;
    Error read;
    for (std::size_t got = 1; got > 0 && !read;) {
      read = readAt(size, block.data(), block.size(), got);
      size += got;
    }
    copy.owner.sizeCopy(copy.folder, copy.key, size);
    return read;
  }

  bool isFolder() const override { return message_->isFolder(); }
  Error unchanged() override {
    Error look = message_->unchanged();
    return look && message_->path() != path() ? toldOf(look, path()) : look;
  }
  void close() override { message_->close(); }
  // Only a rename that this run refused leaves a message where it was.
  bool standsAt(const std::string&) override { return false; }

 private:
  std::unique_ptr<MessageFile> message_;
};

std::size_t DryRunFiles::FolderChanges::slotOf(std::string_view key) const {
  std::size_t mask = slots_.size() - 1;
  std::size_t slot = std::hash<std::string_view>{}(key)&mask;
  while (slots_[slot] != 0 && keys_[slots_[slot] - 1] != key) slot = (slot + 1) & mask;
  return slot;
}

std::size_t DryRunFiles::FolderChanges::find(std::string_view key) const {
  if (slots_.empty()) return npos;
  std::uint32_t index = slots_[slotOf(key)];
  return index == 0 ? npos : index - 1;
}

// Keeps the table at most half full, so that a search ends soon.
void DryRunFiles::FolderChanges::grow() {
  std::vector<std::uint32_t> old(std::max<std::size_t>(16, slots_.size() * 2), 0);
  slots_.swap(old);
  for (std::size_t i = 0; i < keys_.size(); ++i) {
    slots_[slotOf(keys_[i])] = static_cast<std::uint32_t>(i + 1);
  }
}

// A name met again under another spelling keeps its first one, as the
// file system keeps the name it was made with.
void DryRunFiles::FolderChanges::set(std::string_view key, std::string_view name, Entry entry) {
  if (std::size_t i = find(key); i != npos) {
    kinds_[i] = entry.kind;
    values_[i] = entry.value;
    return;
  }
  if ((keys_.size() + 1) * 2 > slots_.size()) grow();
  slots_[slotOf(key)] = static_cast<std::uint32_t>(keys_.size() + 1);
  if (spellings_.size() == 0 && name != key) {
    for (std::size_t i = 0; i < keys_.size(); ++i) spellings_.add(keys_[i]);
  }
  if (spellings_.size() != 0 || name != key) spellings_.add(name);
  keys_.add(key);
  kinds_.push_back(entry.kind);
  values_.push_back(entry.value);
}

DryRunFiles::DryRunFiles(Files& real, Console& console)
    : ReadingFiles(real), console_(console), stdoutIsTerminal_(console.stdoutIsTerminal()) {}

void DryRunFiles::dropCopy(const std::string& folder, const std::string& key) {
  auto changes = changes_.find(folder);
  if (changes == changes_.end() || changes->second.find(key) == FolderChanges::npos) return;
  changes->second.set(key, key, {Kind::none});
}

void DryRunFiles::sizeCopy(const std::string& folder, const std::string& key, std::uint64_t size) {
  auto changes = changes_.find(folder);
  if (changes == changes_.end() || changes->second.find(key) == FolderChanges::npos) return;
  changes->second.set(key, key, {Kind::file, size});
}

// The form of `name` under which the file system tells it from the other
// names of its folder; `buffer` holds it when it is not the name itself.
std::string_view DryRunFiles::keyOf(std::string_view name, std::string& buffer) const {
  buffer = real().nameKey(name);
  return buffer.empty() ? name : std::string_view(buffer);
}

DryRunFiles::Resolved DryRunFiles::resolve(const std::string& path) const {
  Resolved r;
  r.realPath = path;
  std::vector<std::string_view> parts = partsOf(path);
  std::erase_if(parts, staysInFolder<char>);
  // ".." never stands in the run's own paths; such a path is the real one.
  for (std::string_view part : parts) {
    if (part == "..") return r;
  }
  bool insideMade = false, crossedMove = false;
  std::string folder, realFolder, buffer;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    bool last = i + 1 == parts.size();
    std::string_view key = keyOf(parts[i], buffer);
    std::optional<Entry> entry;
    if (auto changes = changes_.find(folder); changes != changes_.end()) {
      std::size_t at = changes->second.find(key);
      if (at != FolderChanges::npos && changes->second.entry(at).kind != Kind::none) {
        entry = changes->second.entry(at);
      }
    }
    if (last) {
      r.folder = folder;
      r.name = std::string(parts[i]);
      r.key = std::string(key);
      r.entry = entry;
    }
    if (entry && entry->kind == Kind::gone) {
      r.state = Resolved::State::absent;
      return r;
    }
    if (entry && entry->kind == Kind::file) {
      bool asFolder = !last || path.back() == '/';
      r.state = asFolder ? Resolved::State::underFile : Resolved::State::changed;
      return r;
    }
    if (entry && entry->kind == Kind::folder) {
      insideMade = true;
      if (last) r.state = Resolved::State::changed;
    } else if (entry) {  // moved here: below it lies its origin
      realFolder = std::string(origins_[entry->value]);
      crossedMove = true;
      insideMade = false;
    } else if (insideMade) {
      r.state = Resolved::State::absent;
      return r;
    } else {
      realFolder = joined(realFolder, parts[i]);
    }
    folder = joined(folder, key);
  }
  // Untouched paths reach the wrapped system exactly as the run wrote them.
  if (crossedMove) r.realPath = realFolder;
  return r;
}

Presence DryRunFiles::presenceOf(const Resolved& r, SystemFailure* why) {
  switch (r.state) {
    case Resolved::State::real:
      return real().query(r.realPath, why);
    case Resolved::State::changed:
      return Presence::exists;
    case Resolved::State::absent:
      return Presence::notFound;
    case Resolved::State::underFile:
      break;
  }
  if (why != nullptr) *why = {Failure::other, 0, std::string(kUnderFile)};
  return Presence::unknown;
}

Presence DryRunFiles::parentPresence(const Resolved& r) {
  if (r.folder.empty()) return Presence::exists;  // the working folder
  return presenceOf(resolve(r.folder));
}

void DryRunFiles::put(const Resolved& r, Entry entry) {
  changes_[r.folder].set(r.key, r.name, entry);
}

// A change this run cannot make: the wrapped system, asked to open the
// path for reading, says why, in its own words, as the real change would
// have failed (the path, or a folder on it, is missing, or is no folder).
Error DryRunFiles::realFailure(std::string_view op, const std::string& shown,
                               const std::string& path, Failure fallback) {
  Error probe;
  std::unique_ptr<MessageFile> opened = real().openRead(path, probe);
  if (!probe) return Error::fileOp(op, shown, failureOf(fallback));
  return Error::fileOp(op, shown, {probe.kind(), probe.code(), probe.systemMessage()});
}

// Empty when nothing stands at `r` and its folder does, so that a new entry
// can be put there; otherwise why the change named `op` fails.
Error DryRunFiles::roomFor(std::string_view op, const std::string& shown, const Resolved& r) {
  SystemFailure why;
  Presence here = r.name.empty() ? Presence::exists : presenceOf(r, &why);
  if (here == Presence::exists) return Error::fileOp(op, shown, failureOf(Failure::exists));
  // The change meets what the look at its path met: a link among the run's
  // folders, which a read would go through, is refused as the change
  // refuses it.
  if (here == Presence::unknown && !why.message.empty()) return Error::fileOp(op, shown, why);
  if (here == Presence::unknown || parentPresence(r) != Presence::exists) {
    return realFailure(op, shown, r.realPath, Failure::notFound);
  }
  return {};
}

std::optional<DryRunFiles::Entry> DryRunFiles::changedAt(const std::string& path) const {
  return resolve(path).entry;
}

Presence DryRunFiles::query(const std::string& path, SystemFailure* why) {
  if (holdsZeroByte(path)) return real().query(path, why);
  return presenceOf(resolve(path), why);
}

// What this run made is never a link; what it moved is whatever it was.
bool DryRunFiles::isLink(const std::string& path) {
  Resolved r = resolve(path);
  return r.state == Resolved::State::real && real().isLink(r.realPath);
}

// What this run made is the user's own.
std::optional<std::string> DryRunFiles::foreignOwner(const std::string& path) {
  Resolved r = resolve(path);
  if (r.state != Resolved::State::real) return std::nullopt;
  return real().foreignOwner(r.realPath);
}

std::optional<std::string> DryRunFiles::ownLinkTarget(const std::string& path) {
  Resolved r = resolve(path);
  if (r.state != Resolved::State::real) return std::nullopt;
  return real().ownLinkTarget(r.realPath);
}

// Where a message at `path` leads for reading. The wrapped system follows
// the user's own links by itself, but a link to an entry that this run
// made, moved or moved away is followed here, where the change is known:
// that entry is what the link leads to. Otherwise `path` goes to the
// wrapped system as it is, which follows the links, with its limit and
// words, as the real run would.
DryRunFiles::Resolved DryRunFiles::resolveForReading(const std::string& path) {
  Resolved r = resolve(path);
  Resolved at = r;
  for (int links = 0; at.state == Resolved::State::real && links <= kMaxLinks; ++links) {
    std::optional<std::string> target = real().ownLinkTarget(at.realPath);
    if (!target) break;
    at = resolve(*target);
    if (at.state != Resolved::State::real || at.realPath != *target) return at;
  }
  return r;
}

Error DryRunFiles::makeDir(const std::string& path) {
  if (holdsZeroByte(path)) return refusedPath("mkdir", path);
  Resolved r = resolve(path);
  if (Error refused = roomFor("mkdir", path, r)) return refused;
  put(r, {Kind::folder});
  return {};
}

std::unique_ptr<MessageFile> DryRunFiles::openRead(const std::string& path, Error& error) {
  bool refused = holdsZeroByte(path);
  Resolved r = refused ? resolve(path) : resolveForReading(path);
  if (refused || r.state == Resolved::State::real) {
    std::unique_ptr<MessageFile> opened = real().openRead(r.realPath, error);
    if (!opened) {
      if (r.realPath != path) error = toldOf(error, path);
      return nullptr;
    }
    return std::make_unique<DryMessage>(path, std::move(opened));
  }
  if (r.state == Resolved::State::changed) {
    error = Error::fileOp("open", path, {Failure::other, 0, std::string(kNotRead)});
  } else {
    error = Error::fileOp("open", path, failureOf(Failure::notFound));
  }
  return nullptr;
}

std::unique_ptr<CopyFile> DryRunFiles::createNew(const std::string& path, const MessageFile*,
                                                 Error& error) {
  if (holdsZeroByte(path)) {
    error = refusedPath("open", path);
    return nullptr;
  }
  Resolved r = resolve(path);
  error = roomFor("open", path, r);
  if (error) return nullptr;
  put(r, {Kind::file});
  return std::make_unique<DryCopy>(*this, path, r.folder, r.key);
}

Error DryRunFiles::renameNoReplace(const std::string& from, const std::string& to) {
  std::string shown = from + " " + to;
  if (holdsZeroByte(from) || holdsZeroByte(to)) return refusedPath("rename", shown);
  Resolved source = resolve(from);
  if (source.name.empty() || presenceOf(source) != Presence::exists) {
    return realFailure("rename", shown, source.realPath, Failure::notFound);
  }
  Resolved target = resolve(to);
  if (Error refused = roomFor("rename", shown, target)) return refused;
  // A real entry leaves a mark where it stood; one that this run made or
  // moved before simply moves on. (The run moves only the messages of the
  // working folder, so no folder it made is moved with entries below it.)
  Entry moving;
  if (source.entry) {
    moving = *source.entry;
    put(source, {Kind::none});
  } else {
    moving = {Kind::moved, origins_.size()};
    origins_.add(source.realPath);
    put(source, {Kind::gone});
  }
  put(target, moving);
  return {};
}

// Only real entries can be one file under two names: what this run made or
// moved is known to be one entry.
bool DryRunFiles::oneFile(const std::string& a, const std::string& b) {
  if (holdsZeroByte(a) || holdsZeroByte(b)) return false;
  Resolved one = resolve(a), other = resolve(b);
  return one.state == Resolved::State::real && other.state == Resolved::State::real &&
         real().oneFile(one.realPath, other.realPath);
}

// The name `from` goes, as the real run removes it; the file stays under
// `to`, where it stood.
Error DryRunFiles::finishMove(const std::string& from, const std::string& to, bool& finished) {
  finished = !from.empty() && oneFile(from, to);
  if (!finished) return {};
  Resolved source = resolve(from);
  if (source.name.empty()) {
    finished = false;
    return {};
  }
  put(source, {Kind::gone});
  return {};
}

Error DryRunFiles::listFolder(const std::string& path, NameList& names) {
  names.clear();
  Resolved r = resolve(path);
  std::string key = r.name.empty() ? r.folder : joined(r.folder, r.key);
  if (r.state == Resolved::State::real) {
    if (Error error = real().listFolder(r.realPath, names)) return error;
  } else if (r.state != Resolved::State::changed || r.entry->kind != Kind::folder) {
    return Error::fileOp("open", path, failureOf(Failure::notFound));
  }
  auto changes = changes_.find(key);
  if (changes == changes_.end() || changes->second.size() == 0) return {};
  const FolderChanges& changed = changes->second;
  NameList merged;
  std::string buffer;
  for (std::size_t i = 0; i < names.size(); ++i) {
    std::size_t at = changed.find(keyOf(names[i], buffer));
    if (at == FolderChanges::npos || changed.entry(at).kind == Kind::none) merged.add(names[i]);
  }
  for (std::size_t i = 0; i < changed.size(); ++i) {
    Kind kind = changed.entry(i).kind;
    if (kind != Kind::gone && kind != Kind::none) merged.add(changed.name(i));
  }
  names = std::move(merged);
  return {};
}

// The log's text goes to standard output in the same pieces; the log
// itself is only looked at, so that it stands in a later listing as it
// would after a real run's first text.
Error DryRunFiles::appendOnce(const std::string& path, std::string_view bytes) {
  if (holdsZeroByte(path)) return refusedPath("open", path);
  if (!bytes.empty()) console_.writeStdout(shownOnStdout(bytes));
  Resolved r = resolve(path);
  if (r.state == Resolved::State::changed && r.entry->kind == Kind::file) {
    put(r, {Kind::file, r.entry->value + bytes.size()});
  } else if (!r.name.empty() && presenceOf(r) == Presence::notFound &&
             parentPresence(r) == Presence::exists) {
    put(r, {Kind::file, bytes.size()});
  }
  return {};
}

std::string DryRunFiles::shownOnStdout(std::string_view bytes) const {
  if (!stdoutIsTerminal_) return std::string(bytes);
  return terminalSafe(bytes, true);
}

}  // namespace sys
