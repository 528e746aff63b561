/*
 * Keeps a whole file system in memory: a tree of shared nodes stands for the working folder, and
 * scripted faults and races stand for what goes wrong around it. A logged call passes through
 * faultFor, which records it, runs matching races and may return a fault; find then walks the
 * path, and the call reads or changes the node it reached. Races run before that walk, so the call
 * sees the tree as they left it. Set-up and inspection methods such as addFile and entries skip
 * faultFor and leave no trace in the call log.
 */
#include "platform/fake/fake_system.h"

#include "platform/clock.h"
#include "platform/path_parts.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace sys {

// Nodes are shared: two names may hold one node, and an open file keeps its node after the name is
// gone. `folder` and `link` are never both set, since addLink goes through addFile, which refuses
// a folder.
struct FakeSystem::Node {
  bool folder = false;
  bool link = false;
  std::string bytes;  // a file's content, a link's target
  bool ownedByUser = true;
  int version = 0;  // raised by every change of its bytes: its modification time
  std::map<std::string, std::shared_ptr<Node>, std::less<>> children;
  std::vector<std::string> order;  // names in the order they came in

  // A name already present keeps its node and the new one is dropped silently, so callers look for
  // the name first.
  void put(std::string_view name, std::shared_ptr<Node> node) {
    if (children.emplace(name, std::move(node)).second) order.emplace_back(name);
  }
  // The name must be present: erasing the end iterator that std::find gives for an absent one is
  // undefined.
  void take(const std::string& name) {
    children.erase(name);
    order.erase(std::find(order.begin(), order.end(), name));
  }
};

// Where a path leads: its folder and last name, and the entry there if any;
// or why the way there is blocked.
struct FakeSystem::Found {
  // Test this before the other fields. find leaves them empty when it blocks, but followOwnLinks
  // may refuse a link that it did find, and then `node` is set too.
  std::optional<SystemFailure> blocked;
  std::shared_ptr<Node> parent;  // empty for the working folder itself
  std::string name;
  std::shared_ptr<Node> node;
  std::vector<Node*> folders;  // every folder walked through, the parent last
};

namespace {

SystemFailure own(Failure kind, std::string_view message) {
  return {kind, 0, std::string(message)};
}

}  // namespace

// std::tm counts years from 1900 and months from 0, so 2015 and 1 are stored as 115 and 0. Weekday
// and day of the year stay 0, and -1 leaves daylight saving undecided.
std::tm fakeTime(int year, int month, int day, int hour, int minute, int second) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  t.tm_isdst = -1;
  return t;
}

// Counts itself among the open files while it lives.
class OpenCount {
 public:
  explicit OpenCount(int& count) : count_(count) { ++count_; }
  ~OpenCount() { --count_; }
  // A copy would lower the count a second time without having raised it.
  OpenCount(const OpenCount&) = delete;
  OpenCount& operator=(const OpenCount&) = delete;

 private:
  int& count_;
};

// Unnamed while it is written, as on a file system with unnamed files: it
// comes into its folder only by nameAs.
class FakeSystem::FakeCopy final : public CopyFile {
 public:
  // open_ lives as long as this object, so the copy counts as open until it is destroyed; close()
  // does not lower the count.
  FakeCopy(FakeSystem& owner, std::shared_ptr<Node> node, std::string path)
      : CopyFile(std::move(path)), owner_(owner), open_(owner.openCount_), node(std::move(node)) {}

  // The node enters the tree here. A blocked way or a taken name puts nothing into it, so the copy
  // keeps its bytes and its old path.
  Error nameAs(const std::string& path) override {
    if (Fault* fault = owner_.faultFor(Op::nameCopy, path)) {
      return Error::fileOp("link", path, fault->failure_);
    }
    Found found = owner_.find(path);
    std::optional<SystemFailure> refusal = found.blocked;
    if (!refusal && found.node) refusal = own(Failure::exists, kTaken);
    if (!refusal && !found.parent) refusal = own(Failure::notFound, kNoEntry);
    if (refusal) return Error::fileOp("link", path, *refusal);
    found.parent->put(found.name, node);
    // From here on close and takeBack act on the new name, and their faults are matched against
    // it.
    setPath(path);
    return {};
  }
  Error close() override {
    if (Fault* fault = owner_.faultFor(Op::closeCopy, path())) {
      return Error::fileOp("close", path(), fault->failure_);
    }
    return {};
  }
  // Removes this copy and nothing else: a name already gone counts as success, and a different
  // node at the name is left in place with an error.
  Error takeBack() override {
    if (Fault* fault = owner_.faultFor(Op::takeBack, path())) {
      return Error::fileOp("unlink", path(), fault->failure_);
    }
    Found found = owner_.find(path());
    if (found.blocked) return Error::fileOp("unlink", path(), *found.blocked);
    if (!found.node) return {};
    if (found.node != node)
      return Error::fileOp("unlink", path(), own(Failure::other, kOtherAtName));
    found.parent->take(found.name);
    return {};
  }

 private:
  FakeSystem& owner_;
  OpenCount open_;

 public:
  std::shared_ptr<Node> node;  // kept even when its name goes, as an inode is
};

// Holds two nodes: node_ is the content at the end of any links, entry_ is what stood at the path
// itself. openedAt must follow construction, because entry_ starts empty and both unchanged and
// standsAt compare against it.
class FakeSystem::FakeMessage final : public MessageFile {
 public:
  FakeMessage(FakeSystem& owner, std::shared_ptr<Node> node, std::string path)
      : MessageFile(std::move(path)),
        owner_(owner),
        open_(owner.openCount_),
        node_(std::move(node)) {}

  Error readAt(std::uint64_t offset, char* into, std::size_t size, std::size_t& got) override {
    return owner_.readAt(*node_, path(), offset, into, size, got);
  }
  Error copyInto(CopyFile& copy) override {
    auto& into = dynamic_cast<FakeCopy&>(copy);
    return owner_.copyStream(*node_, path(), *into.node, copy.path());
  }
  bool isFolder() const override { return node_->folder; }
  // The name must still lead to the entry seen at opening, and the content must have the version
  // and size it had then. The version catches a rewrite of equal length, which the size alone
  // would miss.
  Error unchanged() override {
    if (Fault* fault = owner_.faultFor(Op::unchanged, path())) {
      return Error::fileOp("stat", path(), fault->failure_);
    }
    Found found = owner_.find(path());
    if (found.blocked) return Error::fileOp("stat", path(), *found.blocked);
    if (!found.node) return Error::fileOp("stat", path(), own(Failure::notFound, kNoEntry));
    // entry_ keeps the opened node alive, so a newer file cannot come to have the same address and
    // pass as the old one.
    if (found.node != entry_) {
      return Error::fileOp("stat", path(),
                           own(Failure::changed, "another file took its name while it was filed"));
    }
    if (node_->version != version_ || node_->bytes.size() != size_) {
      return Error::fileOp("stat", path(),
                           own(Failure::changed, "it was written to while it was filed"));
    }
    return {};
  }
  void close() override {}
  // Also true for another name that holds the same node, such as a hard link or the place the
  // entry was moved to.
  bool standsAt(const std::string& path) override {
    Found found = owner_.find(path);
    return !found.blocked && found.node == entry_;
  }
  // The entry at the message's name when it was opened: a link of the
  // user's, or the file itself.
  void openedAt(std::shared_ptr<Node> entry) { entry_ = std::move(entry); }

 private:
  FakeSystem& owner_;
  OpenCount open_;
  std::shared_ptr<Node> node_;  // kept even when its name goes, as an inode is
  std::shared_ptr<Node> entry_;
  // This initialiser and the next read node_, so both must stay declared after it: members are
  // initialised in the order of declaration.
  int version_ = node_->version;
  std::size_t size_ = node_->bytes.size();
};

// --- faults ------------------------------------------------------------------

FakeSystem::Fault& FakeSystem::Fault::onCall(int n) {
  // Counts from 1 among the matching calls that reach this fault: onCall(2) lets the first
  // through, fails the second and lets later ones pass. With 0 the fault fires each time.
  nth_ = n;
  return *this;
}
FakeSystem::Fault& FakeSystem::Fault::kind(Failure k) {
  failure_.kind = k;
  return *this;
}
FakeSystem::Fault& FakeSystem::Fault::message(std::string text) {
  failure_.message = std::move(text);
  return *this;
}
FakeSystem::Fault& FakeSystem::Fault::afterBytes(std::size_t n) {
  afterBytes_ = n;
  return *this;
}
FakeSystem::Fault& FakeSystem::Fault::afterNames(std::size_t n) {
  // Shares its field with afterBytes: listFolder reads the number as names, while readAt,
  // copyStream and appendOnce read it as bytes.
  afterBytes_ = n;
  return *this;
}

FakeSystem::Fault& FakeSystem::Fault::onWrite() {
  // Makes copyStream report a write error on the copy instead of a read error on the message.
  onWrite_ = true;
  return *this;
}

FakeSystem::Fault& FakeSystem::fail(Op op, const std::string& path) {
  // Each fault has its own allocation, so the returned reference stays valid for further settings
  // when faults_ grows.
  faults_.push_back(std::make_unique<Fault>());
  faults_.back()->op_ = op;
  faults_.back()->path_ = path;
  return *faults_.back();
}

void FakeSystem::race(Op op, const std::string& path, std::function<void()> before) {
  // The action runs at each matching call, not just the first. It may change the tree but must not
  // register another race, since faultFor is walking races_ at that moment.
  races_.push_back({op, path, std::move(before)});
}

// Records the call, lets the races act, and gives the fault that this call
// meets, if any.
FakeSystem::Fault* FakeSystem::faultFor(Op op, const std::string& path, const std::string& to) {
  calls_.push_back({op, path, to});
  for (const Race& r : races_) {
    // An empty path matches any call of this kind; otherwise either path of the call will do, so a
    // rename can be met by its source or its target.
    if (r.op == op && (r.path.empty() || r.path == path || r.path == to)) r.before();
  }
  for (auto& f : faults_) {
    if (f->op_ != op || !(f->path_.empty() || f->path_ == path || f->path_ == to)) continue;
    ++f->seen_;
    // The first fault that fires ends the loop, so faults registered after it do not count this
    // call.
    if (f->nth_ == 0 || f->nth_ == f->seen_) return f.get();
  }
  return nullptr;
}

// --- the tree ----------------------------------------------------------------

FakeSystem::FakeSystem() : root_(std::make_shared<Node>()), clock_(fakeTime(2015, 1, 20, 9, 30)) {
  // With the root unmarked, find would block at the first name of a path.
  root_->folder = true;
}

FakeSystem::~FakeSystem() = default;

// Walks from the root and never follows a link. `way` holds the nodes from the root down to `at`,
// so that ".." can step back. A missing last name does not block: parent and name are set and node
// is empty, which tells callers where a new entry belongs.
FakeSystem::Found FakeSystem::find(const std::string& path) const {
  Found found;
  std::vector<std::shared_ptr<Node>> way{root_};
  std::vector<std::string_view> parts = partsOf(path);
  // A path that ends in "/" or "/." names a folder, or nothing.
  bool mustBeFolder = parts.size() > 1 && staysInFolder(parts.back());
  if (path.empty()) {
    found.blocked = own(Failure::notFound, kNoEntry);
    return found;
  }
  std::shared_ptr<Node> at = root_;
  std::string name;
  std::shared_ptr<Node> parent;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    std::string_view part = parts[i];
    // Skipped before the test for a missing entry, so "x/" without an x still yields a parent and
    // a name, and makeDir can create it.
    if (staysInFolder(part)) continue;
    // An earlier name was missing and this part would have to lie inside it: in "a/b/c" without b,
    // the part c ends here.
    if (!at) {
      found.blocked = own(Failure::notFound, kNoEntry);
      return found;
    }
    if (!at->folder) {
      found.blocked = own(Failure::other, at->link ? kLinkOnTheWay : kNotAFolder);
      return found;
    }
    if (part == "..") {
      if (way.size() == 1) {
        found.blocked = own(Failure::other, kOutside);
        return found;
      }
      way.pop_back();
      at = way.back();
      // For "a/b/.." the way root, a, b shrinks to root, a: `at` is a and its parent the root.
      // "a/.." ends at the root, which has no parent.
      parent = way.size() > 1 ? way[way.size() - 2] : nullptr;
      name = "..";
      continue;
    }
    parent = at;
    name = std::string(part);
    auto child = at->children.find(part);
    at = child == at->children.end() ? nullptr : child->second;
    if (at) way.push_back(at);
  }
  // The loop skips the last part of "file/", so a file or link with such an ending is refused only
  // here.
  if (at && !at->folder && mustBeFolder) {
    found.blocked = own(Failure::other, at->link ? kLinkOnTheWay : kNotAFolder);
    return found;
  }
  found.parent = parent;
  found.name = name;
  found.node = at;
  // For a missing entry the list ends with its parent; an existing entry is itself the last.
  // renameNoReplace uses the list only in the first case.
  for (const auto& n : way) found.folders.push_back(n.get());
  return found;
}

// Creates every missing folder on the way, where makeDir wants the parent to exist, and leaves
// existing folders as they are.
void FakeSystem::addFolder(const std::string& path) {
  std::shared_ptr<Node> at = root_;
  for (std::string_view part : partsOf(path)) {
    if (staysInFolder(part)) continue;
    auto child = at->children.find(part);
    if (child == at->children.end()) {
      auto folder = std::make_shared<Node>();
      folder->folder = true;
      at->put(part, folder);
      at = folder;
    } else if (child->second->folder) {
      at = child->second;
    } else {
      throw std::logic_error("fake: a file stands where a folder should: " + path);
    }
  }
}

void FakeSystem::addFile(const std::string& path, std::string bytes) {
  std::size_t slash = path.rfind('/');
  if (slash != std::string::npos) addFolder(path.substr(0, slash));
  Found found = find(path);
  if (found.blocked || !found.parent || found.name.empty() || (found.node && found.node->folder)) {
    throw std::logic_error("fake: cannot place a file at " + path);
  }
  if (!found.node) {
    found.node = std::make_shared<Node>();
    found.parent->put(found.name, found.node);
  }
  // Existing nodes are changed in place, so hard links show the new bytes too, and the raised
  // version makes unchanged() fail for a message already open on the node.
  found.node->bytes = std::move(bytes);
  ++found.node->version;
}

void FakeSystem::addLink(const std::string& path, std::string target, bool ownedByUser) {
  // The target is stored as the node's bytes. `folder` stays false, so find blocks a path that
  // tries to go on through the link.
  addFile(path, std::move(target));
  std::shared_ptr<Node> link = find(path).node;
  link->link = true;
  link->ownedByUser = ownedByUser;
}

namespace {

// `target` as seen from the folder that holds the link at `link`.
std::string besideLink(const std::string& link, const std::string& target) {
  // A link "in/a" with target "b" gives "in/b"; an absolute target, or a link with no slash in its
  // path, gives the target unchanged.
  std::size_t slash = link.rfind('/');
  return slash == std::string::npos || target.starts_with('/') ? target
                                                               : link.substr(0, slash + 1) + target;
}

}  // namespace

// Where an entry of the working folder leads when links are followed as
// the system follows them for the running user: only the user's own.
FakeSystem::Found FakeSystem::followOwnLinks(const std::string& path) const {
  // A missing target comes back unblocked, with its parent but no node: openRead turns that into
  // notFound, while appendOnce creates the file there.
  std::string name = path;
  for (int links = 0;; ++links) {
    Found found = find(name);
    if (found.blocked || !found.node || !found.node->link) return found;
    // kMaxLinks links are followed and the next one is refused, which also ends a ring of links.
    if (!found.node->ownedByUser || links == kMaxLinks) {
      found.blocked = own(Failure::other, found.node->ownedByUser ? kTooManyLinks : kNotYours);
      return found;
    }
    name = besideLink(name, found.node->bytes);
  }
}

// Only the dry run asks this, of the entries it reads; it is not logged.
std::optional<std::string> FakeSystem::ownLinkTarget(const std::string& path) {
  // Takes one step only, so a chain of links needs a call for each; absolute targets give nothing.
  Found found = find(path);
  if (found.blocked || !found.node || !found.node->link || !found.node->ownedByUser ||
      found.node->bytes.starts_with('/')) {
    return std::nullopt;
  }
  return besideLink(path, found.node->bytes);
}

void FakeSystem::addForeignEntry(const std::string& path) {
  if (!find(path).node) throw std::logic_error("fake: no entry at " + path);
  // The mark belongs to the path as spelled here, not to the node: mayMove must be asked with the
  // same text, and a renamed entry does not carry the mark along.
  foreign_.insert(path);
}

bool FakeSystem::mayMove(const std::string& name) {
  // Called for the log and the races; the returned fault is dropped, so it cannot change the
  // answer. isLink and localNow do the same.
  faultFor(Op::mayMove, name);
  return !foreign_.contains(name);
}

FolderLock FakeSystem::lockFolder(bool shared, SystemFailure* why) {
  // The mode takes the place of the path, so a fault can be set for "shared" or "exclusive" alone.
  if (Fault* fault = faultFor(Op::lockFolder, shared ? "shared" : "exclusive")) {
    if (why != nullptr) *why = fault->failure_;
    return FolderLock::unavailable;
  }
  // A true value means the other holder's lock is shared. Only two shared locks go together; any
  // other pairing is busy.
  if (lockElsewhere_ && !(*lockElsewhere_ && shared)) return FolderLock::busy;
  runLock_ = shared;
  return FolderLock::held;
}

bool FakeSystem::isLink(const std::string& path) {
  faultFor(Op::isLink, path);
  Found found = find(path);
  return !found.blocked && found.node && found.node->link;
}

void FakeSystem::addHardLink(const std::string& path, const std::string& existing) {
  Found file = find(existing);
  if (!file.node || file.node->folder) throw std::logic_error("no file at " + existing);
  Found found = find(path);
  if (!found.parent || found.node) throw std::logic_error("cannot link at " + path);
  // Both names now hold one node, so a change of bytes through one shows under the other, and
  // oneFile reports them as the same file.
  found.parent->put(found.name, file.node);
}

void FakeSystem::remove(const std::string& path) {
  Found found = find(path);
  // A blocked or missing path and the working folder itself are passed over silently. The node
  // lives on while an open file holds it.
  if (found.node && found.parent) found.parent->take(found.name);
}

bool FakeSystem::isFile(const std::string& path) const {
  Found found = find(path);
  return !found.blocked && found.node && !found.node->folder && !found.node->link;
}

std::string FakeSystem::fileBytes(const std::string& path) const {
  // Missing and empty files both give an empty string; isFile tells them apart.
  return isFile(path) ? find(path).node->bytes : std::string();
}

// Gives the bytes that openRead would lead to, without a log entry, faults or races. A folder
// gives nothing here, although openRead does open one.
std::optional<std::string> FakeSystem::readsAs(const std::string& path) const {
  if (holdsZeroByte(path)) return std::nullopt;
  Found found = followOwnLinks(path);
  if (found.blocked || !found.node || found.node->folder) return std::nullopt;
  return found.node->bytes;
}

namespace {

void walk(const FakeSystem::Node& folder, const std::string& prefix, FakeSystem::Entries& into) {
  for (const auto& [name, node] : folder.children) {
    std::string path = prefix + name;
    if (node->folder) {
      into.folders.push_back(path);
      walk(*node, path + "/", into);
    } else {
      (node->link ? into.links : into.files)[path] = node->bytes;
    }
  }
}

}  // namespace

FakeSystem::Entries FakeSystem::entries() const {
  Entries all;
  walk(*root_, "", all);
  // The walk puts a folder's children right after it, which is not string order: it yields "a",
  // "a/b", "a-b", while sorting gives "a", "a-b", "a/b".
  std::sort(all.folders.begin(), all.folders.end());
  return all;
}

std::map<std::string, std::string> FakeSystem::files() const {
  return entries().files;
}

std::vector<std::string> FakeSystem::folders() const {
  return entries().folders;
}

std::map<std::string, std::string> FakeSystem::links() const {
  return entries().links;
}

// --- console, clock, call log -----------------------------------------------

void FakeSystem::setClock(const std::tm& t) {
  clock_ = t;
}

void FakeSystem::setReadings(std::vector<std::tm> readings) {
  readings_ = std::move(readings);
  nextReading_ = 0;
}

void FakeSystem::setZone(std::vector<ZoneEntry> entries, EntryAt entryAt) {
  // localTimeAt uses entry 0 when no entryAt is given, so that entry must exist.
  if (entries.empty()) throw std::logic_error("fake: a zone needs an entry");
  zone_ = std::move(entries);
  entryAt_ = std::move(entryAt);
}

std::string_view FakeSystem::opName(Op op) {
  switch (op) {
    case Op::query:
      return "query";
    case Op::makeDir:
      return "makeDir";
    case Op::openRead:
      return "openRead";
    case Op::readAt:
      return "readAt";
    case Op::createNew:
      return "createNew";
    case Op::copyStream:
      return "copyStream";
    case Op::renameNoReplace:
      return "renameNoReplace";
    case Op::listFolder:
      return "listFolder";
    case Op::appendOnce:
      return "appendOnce";
    case Op::writeStderr:
      return "writeStderr";
    case Op::writeStdout:
      return "writeStdout";
    case Op::localNow:
      return "localNow";
    case Op::isLink:
      return "isLink";
    case Op::mayMove:
      return "mayMove";
    case Op::lockFolder:
      return "lockFolder";
    case Op::nameCopy:
      return "nameCopy";
    case Op::closeCopy:
      return "closeCopy";
    case Op::takeBack:
      return "takeBack";
    case Op::unchanged:
      return "unchanged";
    case Op::finishMove:
      return "finishMove";
  }
  return "?";
}

std::vector<std::string> FakeSystem::callTexts() const {
  std::vector<std::string> texts;
  for (const Call& c : calls_) {
    std::string text(opName(c.op));
    // Empty parts are left out: a clock reading is just "localNow", a rename "renameNoReplace a
    // b". For console writes the text written stands as the path.
    if (!c.path.empty()) text += " " + c.path;
    if (!c.to.empty()) text += " " + c.to;
    texts.push_back(std::move(text));
  }
  return texts;
}

std::vector<std::string> FakeSystem::pathsOf(Op op) const {
  std::vector<std::string> paths;
  for (const Call& c : calls_) {
    if (c.op == op) paths.push_back(c.path);
  }
  return paths;
}

bool FakeSystem::named(const std::string& path) const {
  return std::any_of(calls_.begin(), calls_.end(),
                     [&](const Call& c) { return c.path == path || c.to == path; });
}

// --- System ------------------------------------------------------------------

namespace {

// What a failed look means: only "not found" is absence.
Presence presenceAfter(const SystemFailure& failure, SystemFailure* why) {
  // `why` is written only when the answer is unknown. An injected fault follows the same rule, so
  // one of kind exists makes query answer that the entry is there.
  if (failure.kind == Failure::notFound) return Presence::notFound;
  if (failure.kind == Failure::exists) return Presence::exists;
  if (why != nullptr) *why = failure;
  return Presence::unknown;
}

}  // namespace

Presence FakeSystem::query(const std::string& path, SystemFailure* why) {
  if (Fault* fault = faultFor(Op::query, path)) return presenceAfter(fault->failure_, why);
  if (holdsZeroByte(path)) return presenceAfter(refusedPath("stat", path).failure(), why);
  Found found = find(path);
  if (found.blocked) return presenceAfter(*found.blocked, why);
  return found.node ? Presence::exists : Presence::notFound;
}

Error FakeSystem::makeDir(const std::string& path) {
  if (Fault* fault = faultFor(Op::makeDir, path))
    return Error::fileOp("mkdir", path, fault->failure_);
  if (holdsZeroByte(path)) return refusedPath("mkdir", path);
  Found found = find(path);
  if (found.blocked) return Error::fileOp("mkdir", path, *found.blocked);
  if (found.node) return Error::fileOp("mkdir", path, own(Failure::exists, kTaken));
  // "x/." names x itself, which only a trailing "/" alone would make.
  bool namesItsFolder = path == "." || path.ends_with("/.");
  if (!found.parent || namesItsFolder) {
    return Error::fileOp("mkdir", path, own(Failure::notFound, kNoEntry));
  }
  auto folder = std::make_shared<Node>();
  folder->folder = true;
  found.parent->put(found.name, folder);
  return {};
}

// The failure that an open meets before the tree is looked at: an injected
// one, or a path holding a zero byte.
Error FakeSystem::openRefusal(Op op, const std::string& path) {
  if (Fault* fault = faultFor(op, path)) return Error::fileOp("open", path, fault->failure_);
  if (holdsZeroByte(path)) return refusedPath("open", path);
  return {};
}

std::unique_ptr<MessageFile> FakeSystem::openRead(const std::string& path, Error& error) {
  // The assignment also clears whatever error an earlier call left in the caller's variable.
  if ((error = openRefusal(Op::openRead, path))) return nullptr;
  Found found = followOwnLinks(path);
  std::optional<SystemFailure> refusal = found.blocked;
  if (!refusal && !found.node) refusal = own(Failure::notFound, kNoEntry);
  if (refusal) {
    error = Error::fileOp("open", path, *refusal);
    return nullptr;
  }
  auto message = std::make_unique<FakeMessage>(*this, found.node, path);
  // Looked up again without following links, so that unchanged() notices when the link itself is
  // replaced.
  Found entry = find(path);
  message->openedAt(entry.node ? entry.node : found.node);
  return message;
}

Error FakeSystem::readAt(const Node& node, const std::string& path, std::uint64_t offset,
                         char* into, std::size_t size, std::size_t& got) {
  got = 0;
  Fault* fault = faultFor(Op::readAt, path);
  if (node.folder) return Error::fileOp("read", path, own(Failure::other, kIsAFolder));
  std::uint64_t end = node.bytes.size();
  // A fault with afterBytes(4) on ten bytes makes the file seem to end at 4: a read of 8 from
  // offset 0 gets 4, and the next, at offset 4, fails. Without a count the end is 0 and the first
  // read fails.
  if (fault) end = std::min<std::uint64_t>(end, fault->afterBytes_.value_or(0));
  if (fault && offset >= end) return Error::fileOp("read", path, fault->failure_);
  // The end of the file is a success with `got` left at 0.
  if (offset >= end) return {};
  got = static_cast<std::size_t>(std::min<std::uint64_t>(size, end - offset));
  node.bytes.copy(into, got, static_cast<std::size_t>(offset));
  return {};
}

std::unique_ptr<CopyFile> FakeSystem::createNew(const std::string& path, const MessageFile*,
                                                Error& error) {
  if ((error = openRefusal(Op::createNew, path))) return nullptr;
  // Unnamed in the folder: only the folder is looked at here, the name at
  // the naming.
  Found found = find(path);
  std::optional<SystemFailure> refusal = found.blocked;
  if (!refusal && (!found.parent || found.name == "..")) refusal = own(Failure::other, kIsAFolder);
  if (refusal) {
    error = Error::fileOp("open", path, *refusal);
    return nullptr;
  }
  auto copy = std::make_unique<FakeCopy>(*this, std::make_shared<Node>(), path);
  // The notice goes to this copy alone; the exchange leaves an empty one for the next.
  copy->setNotice(std::exchange(copyNotice_, {}));
  return copy;
}

Error FakeSystem::copyStream(const Node& from, const std::string& inPath, Node& into,
                             const std::string& outPath) {
  Fault* fault = faultFor(Op::copyStream, inPath, outPath);
  if (from.folder) return Error::fileOp("read", inPath, own(Failure::other, kIsAFolder));
  std::string_view rest = from.bytes;
  // The path a fault was registered under decides the side that fails: the copy's path gives a
  // write error, the message's path a read error unless onWrite was set.
  bool writeFails = fault && (fault->onWrite_ || fault->path_ == outPath);
  if (fault) rest = rest.substr(0, fault->afterBytes_.value_or(0));
  // Bytes before the failure do reach the copy: "abcdef" with afterBytes(2) leaves "ab" there and
  // then reports the error.
  into.bytes.append(rest);
  if (!fault) return {};
  return writeFails ? Error::fileOp("write", outPath, fault->failure_)
                    : Error::fileOp("read", inPath, fault->failure_);
}

Error FakeSystem::renameNoReplace(const std::string& from, const std::string& to) {
  const std::string both = from + " " + to;
  if (Fault* fault = faultFor(Op::renameNoReplace, from, to)) {
    return Error::fileOp("rename", both, fault->failure_);
  }
  if (holdsZeroByte(from) || holdsZeroByte(to)) return refusedPath("rename", both);
  Found source = find(from);
  if (source.blocked) return Error::fileOp("rename", both, *source.blocked);
  if (!source.node || !source.parent) {
    return Error::fileOp("rename", both, own(Failure::notFound, kNoEntry));
  }
  Found target = find(to);
  if (target.blocked) return Error::fileOp("rename", both, *target.blocked);
  if (target.node) return Error::fileOp("rename", both, own(Failure::exists, kTaken));
  if (!target.parent) return Error::fileOp("rename", both, own(Failure::notFound, kNoEntry));
  // Moving "a" to "a/b" walks through a itself on the way to the target; letting it pass would cut
  // the folder off from the root and make it its own child.
  if (std::find(target.folders.begin(), target.folders.end(), source.node.get()) !=
      target.folders.end()) {
    return Error::fileOp("rename", both, own(Failure::other, kIntoItself));
  }
  std::shared_ptr<Node> moved = source.node;
  // The node itself moves, so open messages and hard links still refer to it. Even within one
  // folder the new name goes to the end of the listing order.
  source.parent->take(source.name);
  target.parent->put(target.name, moved);
  return {};
}

bool FakeSystem::oneFile(const std::string& a, const std::string& b) {
  if (holdsZeroByte(a) || holdsZeroByte(b)) return false;
  Found one = find(a), other = find(b);
  return !one.blocked && !other.blocked && one.node && one.node == other.node &&
         !one.node->folder && !one.node->link;
}

// Logged as a call only when a fault or race names it: a test sees its
// effect in the tree.
Error FakeSystem::finishMove(const std::string& from, const std::string& to, bool& finished) {
  finished = false;
  bool watched = std::any_of(faults_.begin(), faults_.end(),
                             [](const auto& f) { return f->op_ == Op::finishMove; });
  if (watched) {
    if (Fault* fault = faultFor(Op::finishMove, to))
      return Error::fileOp("stat", to, fault->failure_);
  }
  finished = oneFile(from, to);
  // Both names already hold the file, so dropping the old one completes the move. Otherwise
  // `finished` stays false without an error.
  if (finished) {
    Found source = find(from);
    source.parent->take(source.name);
  }
  return {};
}

Error FakeSystem::listFolder(const std::string& path, NameList& names) {
  names.clear();
  Fault* fault = faultFor(Op::listFolder, path);
  if (fault && !fault->afterBytes_) return Error::fileOp("open", path, fault->failure_);
  Found found = find(path);
  std::optional<SystemFailure> refusal = found.blocked;
  if (!refusal && !found.node) refusal = own(Failure::notFound, kNoEntry);
  if (!refusal && !found.node->folder) refusal = own(Failure::other, kNotAFolder);
  if (refusal) return Error::fileOp("open", path, *refusal);
  // afterNames(2) fails a folder of three names, but one of two or fewer is listed in full.
  // `names` is still empty at this point, so a failed listing hands out nothing.
  if (fault && *fault->afterBytes_ < found.node->order.size()) {
    return Error::fileOp("read", path, fault->failure_);  // the names read so far are dropped
  }
  for (const std::string& name : found.node->order) names.add(name);
  return {};
}

Error FakeSystem::appendOnce(const std::string& path, std::string_view bytes) {
  Fault* fault = faultFor(Op::appendOnce, path);
  if (fault && !fault->afterBytes_) return Error::fileOp("open", path, fault->failure_);
  if (holdsZeroByte(path)) return refusedPath("open", path);
  Found found = followOwnLinks(path);
  std::optional<SystemFailure> refusal = found.blocked;
  if (!refusal && found.node && found.node->folder) refusal = own(Failure::other, kIsAFolder);
  if (!refusal && !found.node && !found.parent) refusal = own(Failure::other, kIsAFolder);
  if (refusal) return Error::fileOp("open", path, *refusal);
  if (!found.node) {
    // The parent and name are those found after following links, so appending through a link with
    // a missing target creates the target and keeps the link.
    found.node = std::make_shared<Node>();
    found.parent->put(found.name, found.node);
  }
  if (fault) {
    // A cut write leaves its first bytes behind: "abcdef" with afterBytes(3) adds "abc" and then
    // fails. The count is known to be set, as a fault without one returned above.
    found.node->bytes.append(bytes.substr(0, *fault->afterBytes_));
    ++found.node->version;
    return Error::fileOp("write", path, fault->failure_);
  }
  found.node->bytes.append(bytes);
  ++found.node->version;
  return {};
}

void FakeSystem::writeStderr(std::string_view bytes) {
  // A fault swallows the output, yet the text is still in the call log; the caller is told
  // nothing.
  if (!faultFor(Op::writeStderr, std::string(bytes))) stderr_.append(bytes);
}

void FakeSystem::writeStdout(std::string_view bytes) {
  if (!faultFor(Op::writeStdout, std::string(bytes))) stdout_.append(bytes);
}

std::tm FakeSystem::localNow() {
  faultFor(Op::localNow, "");
  // Queued readings are used up one for each call; after the last one the fixed clock answers.
  if (nextReading_ < readings_.size()) return readings_[nextReading_++];
  return clock_;
}

// The zone is no call of the system that could fail, so it is not logged.
LocalTime FakeSystem::localTimeAt(std::int64_t unixSeconds) {
  // at() throws std::out_of_range if entryAt_ picks an index beyond the zone's entries.
  const ZoneEntry& entry = zone_.at(entryAt_ ? entryAt_(unixSeconds) : 0);
  return {calendarFieldsAt(unixSeconds + entry.offset), entry.name, entry.offset};
}

void FakeSystem::setMonotonicClock(std::int64_t first, std::int64_t step) {
  monotonicNow_ = first;
  monotonicStep_ = step;
}

std::int64_t FakeSystem::monotonicMilliseconds() {
  ++monotonicReadings_;
  // The value is handed out before the step is added: a first of 100 and a step of 5 give 100,
  // 105, 110.
  std::int64_t now = monotonicNow_;
  monotonicNow_ += monotonicStep_;
  return now;
}

}  // namespace sys
