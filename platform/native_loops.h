// The loops that both native systems run (posix/system.cc,
// windows/system.cc), written once over the few calls in which the two
// differ. `Calls` is a platform's set of those calls:
//
//   using Code = ...;   // errno or GetLastError(); 0 is success
//   using Name = ...;   // a path as the platform's open takes it
//   static constexpr std::size_t kCopyBlock;
//   static constexpr Code kTooManyLinks;  // the failure past kMaxLinks links
//   // Reads from `offset` on; gives the number read, 0 at the end, or -1.
//   static long readSome(const File& in, std::uint64_t offset, char* into, std::size_t size,
//                      Code& code);
//   static Code writeAll(const File& out, const char* data, std::size_t size);
//   static Error failed(std::string_view op, std::string_view path, Code code);
//   // The target of the user's own link at `link`, or why it is refused;
//   // `changedMeanwhile` says which failures mean that no link stands
//   // there any more, so that the entry is looked at again.
//   static Code ownLinkTarget(const Name& link, Name& target);
//   static bool changedMeanwhile(Code code);
//   // Optional: whether a read that was asked for `asked` bytes and gave
//   // `got`, ending at `offset`, reached the end of `in` as its open found
//   // it, so that no read is needed to learn that.
//   static bool reachedEnd(const File& in, std::uint64_t offset, std::size_t asked, long got);
//
// A message's and a copy's promises (files.h) are kept by a platform's
//
//   static bool isFolder(const File& message);
//   static Error unchanged(const File& message, const std::string& path);
//   static bool standsAt(const File& message, const std::string& path);
//   static void closeMessage(File& message);  // what its open recorded stays
//   struct CopyPlace;  // where a copy is made, and how it gets its name
//   static Error nameCopy(File& copy, CopyPlace& place, const std::string& path);
//   static Error closeCopy(File& copy, const std::string& path);
//   static Error takeBackCopy(File& copy, const CopyPlace& place, const std::string& path);
//   static void discardCopy(File& copy, const CopyPlace& place);  // one never named
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "platform/native_file.h"
#include "platform/system.h"

namespace sys {

// Reads up to `size` bytes of `in` from `offset` on; `got` is 0 at its end.
template <class Calls>
Error readBlock(const File& in, const std::string& path, std::uint64_t offset, char* into,
                std::size_t size, std::size_t& got) {
  got = 0;
  typename Calls::Code code{};
  long n = Calls::readSome(in, offset, into, size, code);
  if (n < 0) return Calls::failed("read", path, code);
  got = static_cast<std::size_t>(n);
  return {};
}

// Streams `in` from its start into `out` one block at a time until the end
// of `in`, however much of it was read before; stops at the first failed
// read, or failed or short write.
template <class Calls>
Error copyBlocks(const File& in, const std::string& inPath, const File& out,
                 const std::string& outPath) {
  if (!in || !out) return {};
  char block[Calls::kCopyBlock];
  for (std::uint64_t offset = 0;;) {
    typename Calls::Code code{};
    long n = Calls::readSome(in, offset, block, sizeof block, code);
    if (n < 0) return Calls::failed("read", inPath, code);
    if (n == 0) return {};
    offset += static_cast<std::uint64_t>(n);
    code = Calls::writeAll(out, block, static_cast<std::size_t>(n));
    if (code != 0) return Calls::failed("write", outPath, code);
    if constexpr (requires { Calls::reachedEnd(in, offset, sizeof block, n); }) {
      if (Calls::reachedEnd(in, offset, sizeof block, n)) return {};
    }
  }
}

// Opens an entry of the working folder, following it through the user's
// own links only, at most kMaxLinks of them in a row. `openItself(name,
// isLink, code)` opens the entry at `name` without following a link and
// keeps what it opened, true; or gives false, with `isLink` telling whether
// a link stands there. 0, or why the entry cannot be opened.
template <class Calls, class OpenItself>
typename Calls::Code openFollowingOwnLinks(typename Calls::Name name, OpenItself openItself) {
  for (int links = 0;;) {
    bool isLink = false;
    typename Calls::Code code{};
    if (openItself(name, isLink, code)) return 0;
    if (!isLink) return code;
    if (++links > kMaxLinks) return Calls::kTooManyLinks;
    typename Calls::Name target;
    code = Calls::ownLinkTarget(name, target);
    if (code == 0) {
      name = std::move(target);
    } else if (!Calls::changedMeanwhile(code)) {
      return code;
    }
  }
}

// A copy of a native system being written.
template <class Calls>
class NativeCopy final : public CopyFile {
 public:
  NativeCopy(std::string path, File file, typename Calls::CopyPlace place)
      : CopyFile(std::move(path)), file_(std::move(file)), place_(std::move(place)) {}
  ~NativeCopy() override {
    if (!named_) Calls::discardCopy(file_, place_);
  }
  const File& file() const { return file_; }

  Error nameAs(const std::string& path) override {
    Error error = Calls::nameCopy(file_, place_, path);
    if (error) return error;
    named_ = true;
    setPath(path);
    return {};
  }
  Error close() override { return Calls::closeCopy(file_, path()); }
  Error takeBack() override {
    return named_ ? Calls::takeBackCopy(file_, place_, path()) : Error();
  }

 private:
  File file_;
  typename Calls::CopyPlace place_;
  bool named_ = false;
};

// A message of a native system: its open file, read and copied through the
// system's calls.
template <class Calls>
class NativeMessage final : public MessageFile {
 public:
  NativeMessage(std::string path, File file)
      : MessageFile(std::move(path)), file_(std::move(file)) {}
  const File& file() const { return file_; }

  Error readAt(std::uint64_t offset, char* into, std::size_t size, std::size_t& got) override {
    return readBlock<Calls>(file_, path(), offset, into, size, got);
  }

  Error copyInto(CopyFile& copy) override {
    return copyBlocks<Calls>(file_, path(), static_cast<NativeCopy<Calls>&>(copy).file(),
                             copy.path());
  }
  bool isFolder() const override { return Calls::isFolder(file_); }
  Error unchanged() override { return Calls::unchanged(file_, path()); }
  void close() override { Calls::closeMessage(file_); }
  bool standsAt(const std::string& path) override { return Calls::standsAt(file_, path); }

 private:
  File file_;
};

// The native file of a message opened by the same system, or null.
template <class Calls>
const OpenFile* nativeFileOf(const MessageFile* message) {
  return message ? static_cast<const NativeMessage<Calls>*>(message)->file().get() : nullptr;
}

}  // namespace sys
