// How a path that crosses the seam becomes the path handed to the Windows
// file API. Pure functions, so that every rule is tested on any machine.
//
// Paths are made absolute in the `\\?\` form, which lifts the 260-character
// limit but also skips Windows' own clean-up of the path. So the clean-up
// that POSIX path resolution does happens here: "a//b" and "a/./b" reach
// "a/b". Names that Windows would refuse, alter (a trailing dot or space is
// dropped) or send to a device (NUL, CON, COM1, ...) take their Windows
// spelling (windows_spelling.h) where they name a folder of the run, and
// are refused elsewhere, so that no name ever leads where Windows would
// take it: a message's own name is never respelled into another file's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sys::windows {

// Whether Windows keeps `name` (one path component, UTF-8) as the very
// name it is given.
bool nameIsKept(std::string_view name);

// Which names of a path take their Windows spelling instead of being
// refused: none (a link's target), all but the last (a file of the run,
// whose own name it is), or all (a folder of the run, or a look at any
// entry, so that a look finds what a folder's making made).
enum class Spelling { none, folders, allNames };

struct WindowsPath {
  std::u16string wide;  // the `\\?\` form; empty when refused
  bool refused = false;
};

// `path` (UTF-8, '/' or '\' between names) resolved against the working
// directory `cwd` as Windows gives it (for example "C:\mail",
// "\\server\share\mail" or "\\?\C:\mail"), its names spelled as
// `spelling` says.
WindowsPath longPath(std::u16string_view cwd, std::string_view path,
                     Spelling spelling = Spelling::none);

// The pattern that lists every entry of folder `path`, a folder of the run.
WindowsPath listPattern(std::u16string_view cwd, std::string_view path);

// The folders that `path` passes through below the working directory, in
// order: "a/b/c.eml" passes "a" and "a/b". Empty names and "." are left
// out, and ".." steps back as the resolution does.
std::vector<std::string> foldersOnPath(std::string_view path);

// --- links at a message or the log ----------------------------------------
//
// A message or the log that is a link is followed only when the link
// belongs to the user who runs postvane: in a folder that others may write
// to, another's link could lead to a file only this user may read, or to
// one they may write. The layer opens the link itself, learns its owner and
// its target from that one handle, and decides with these functions.

constexpr std::uint32_t kSymbolicLinkTag = 0xA000000C;  // IO_REPARSE_TAG_SYMLINK
constexpr std::uint32_t kJunctionTag = 0xA0000003;      // IO_REPARSE_TAG_MOUNT_POINT

// What the layer does with an entry that is a reparse point, by its tag
// (FILE_ATTRIBUTE_TAG_INFO.ReparseTag of the open entry, or a listing's
// WIN32_FIND_DATAW.dwReserved0).
enum class ReparseRule {
  // A symbolic link or a junction: followed when it is the user's own, and
  // never passed on the way to the run's folders.
  follow,
  // Another kind of link, or a tag that tells nothing: treated as a link,
  // never followed.
  refuse,
  // No link: a file or folder whose content a file-system filter supplies
  // (OneDrive's online-only files, files compressed by `compact`,
  // deduplicated files, ...). It is opened again without
  // FILE_FLAG_OPEN_REPARSE_POINT, so that the filter gives the content,
  // downloading it first if need be, and it is a folder like any other.
  open,
};

// Only name surrogates (IsReparseTagNameSurrogate) are links, and of them
// only symbolic links and junctions are followed. Two kinds are refused
// although the surrogate bit does not say so: the reserved tags 0 to 2,
// which no reparse point carries on Windows (Wine shows a Unix link to a
// folder with tag 0), and the NFS client's symbolic links.
ReparseRule reparseRule(std::uint32_t tag);

// Whether the owner of a link is the running user, both given as the bytes
// of their security identifiers. An owner that could not be learnt (empty
// or malformed) is nobody's.
bool ownerIsUser(std::string_view ownerSid, std::string_view userSid);

// Where the link at `link` (a long form, as the layer opened it) leads,
// from the reparse data that FSCTL_GET_REPARSE_POINT gave for it: a
// relative target beside the link, an absolute one as it stands. Refused
// for a kind that is not followed, malformed data, or a target that is no
// drive or share path (a volume or a device).
WindowsPath linkTarget(std::u16string_view link, std::string_view reparseData);

// The path of the run ('/' between names, UTF-8) that names `target`, a
// long form, from the working directory whose long form is `cwdLong` (as
// longPath(cwd, "") gives it); nothing for a target outside it.
std::optional<std::string> runPathOf(std::u16string_view cwdLong, std::u16string_view target);

// --- the run's folders ------------------------------------------------------
//
// A folder of the run that stands already (the sorting root, an address
// folder, the backup folder) is used only when it belongs to someone whom
// the user trusts anyway: in a folder that others may write to, another
// user's folder could be emptied by that user, copies and moved messages
// with it.

// The owners trusted (owners.h), as the bytes of their security
// identifiers; an owner that could not be learnt (empty) is left out.
std::vector<std::string> trustedOwners(std::string_view user, std::string_view tokenOwner,
                                       std::string_view workingFolderOwner);

// Whether `owner` is one of `trusted` by the rule of owners.h; an owner
// that could not be learnt is none.
bool ownerIsTrusted(std::string_view owner, const std::vector<std::string>& trusted);

// Whether the program should end by asking for Enter: only when it is the
// one process on its console (so the console closes with it, as after a
// double click in Explorer) and its standard error shows on that console.
bool pausesAtExit(unsigned long processesOnConsole, bool stderrIsConsole);

}  // namespace sys::windows
