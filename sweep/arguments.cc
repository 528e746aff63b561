/*
 * Turns the words after the program's name into one Invocation, and builds the texts that answer
 * or refuse them. readArguments first has question() search for a help or version request; when
 * there is none, it walks the words once from left to right and collects the dry-run flag and at
 * most one folder. The first word that does not fit ends the walk, and what was gathered by then
 * gives way to a refusal that carries that word. Nothing here prints: the functions return values,
 * and the caller acts on them.
 */
#include "sweep/arguments.h"

#include "platform/process.h"
#include "platform/system.h"

namespace postvane {

namespace {

// What one word is, read before any "--".
Request requestOf(std::string_view arg) {
  if (arg == "--dry-run" || arg == "-n") return Request::dryRun;
  // The platform can add help words of its own. They are tested before the dash rule below, so one
  // that begins with a dash is still help.
  if (arg == "--help" || arg == "-h" || sys::isPlatformHelpArgument(arg)) return Request::help;
  if (arg == "--version") return Request::version;
  // "-" and every other word that begins with a dash is an option postvane
  // does not know; a folder of such a name is named after "--".
  if (!arg.empty() && arg[0] == '-') return Request::unexpected;
  // An empty word ends up here too and counts as a folder name.
  return Request::run;  // a folder
}

// Copies the word, so that the Invocation does not depend on the caller's storage. The folder
// stays unset even when one was read before the mistake.
Invocation refused(std::string_view arg) {
  return {Request::unexpected, std::string(arg), std::nullopt};
}

// --help and --version stand alone: a second word is never silently
// dropped, so the first word beside them is refused.
std::optional<Invocation> question(std::span<const std::string_view> args) {
  // Behind "--" the word "--help" is a folder name, so the search stops there.
  for (std::size_t i = 0; i < args.size() && args[i] != "--"; ++i) {
    Request request = requestOf(args[i]);
    if (request != Request::help && request != Request::version) continue;
    // The size counts every word, "--" included: "--help --" has two and is refused for its "--".
    if (args.size() == 1) return Invocation{request, "", std::nullopt};
    // Two words or more are left here, so both indexes exist. The refusal names the neighbour, not
    // the question: "--version mail" finds i = 0 and names args[1], "mail --help" finds i = 1 and
    // names args[0].
    return refused(args[i == 0 ? 1 : 0]);
  }
  return std::nullopt;
}

}  // namespace

Invocation readArguments(std::span<const std::string_view> args) {
  // Has to come before the loop, which has no branch for help or version and would take such a
  // word for a folder.
  if (std::optional<Invocation> asked = question(args)) return *asked;
  Invocation invocation;
  bool optionsEnded = false;
  for (std::string_view arg : args) {
    // Only the first "--" is a marker. A later one is a folder name, so "-- mail --" is refused
    // for its last word as a second folder.
    if (!optionsEnded && arg == "--") {
      optionsEnded = true;
      continue;
    }
    Request request = optionsEnded ? Request::run : requestOf(arg);
    if (request == Request::unexpected) return refused(arg);
    if (request == Request::dryRun) {
      // The request stays `run` until the first flag, so it also records whether a dry run was
      // already asked for: "-n --dry-run" is refused for its second word.
      if (invocation.request == Request::dryRun) return refused(arg);
      invocation.request = Request::dryRun;
      continue;
    }
    // Asks whether a folder is set, not whether its name has text, so an empty word uses up the
    // one place as well.
    if (invocation.folder) return refused(arg);  // one folder a run
    invocation.folder = std::string(arg);
  }
  return invocation;
}

// The options listed here and the words requestOf accepts are tied together by hand only: a change
// to one needs the same change to the other.
std::string usageText() {
  std::string text =
      "Usage: postvane [--dry-run | -n] [FOLDER]\n"
      "       postvane --help | -h\n"
      "       postvane --version\n"
      "\n"
      "Files the .eml messages of FOLDER, or of the current folder when none is\n"
      "named. Each message that is not yet in today's backup folder is copied into\n"
      "\"AllMails YYYY-MM-DD/<address>/\" under its first recipient and under its\n"
      "sender, then moved into \"~MovedEmails YYYY-MM-DD/\". A message is filed\n"
      "whole or not at all: each copy gets its name only once it is whole, and\n"
      "when a copy or the move fails, or the message changes meanwhile, its\n"
      "copies are taken back and it stays for the next run. Every step is\n"
      "appended to Postvane.log in that folder. Options and the folder come in\n"
      "any order; \"--\" ends the options. A run exits with status 0 unless it is\n"
      "stopped; an argument not listed here, a second folder, a name that is no\n"
      "folder, and a folder that postvane made itself (a backup, sorting or\n"
      "address folder) change nothing and exit with status 2.\n"
      "\n"
      "One run files a folder at a time: a run locks the folder (a lock that\n"
      "leaves no file behind) from before its start to its end. Beside another\n"
      "postvane filing the folder it changes nothing, says so and exits with\n"
      "status 75; a dry run may run beside other dry runs, not beside a run.\n"
      "Where the folder cannot be locked (some network file systems), the run\n"
      "says so once and goes on unlocked; on a network share the lock may hold\n"
      "off only the runs on the same machine (see the manual); so does\n"
      "postvane.exe's lock on Windows.\n"
      "\n"
      "In a folder with the sticky bit (a team folder of mode 3770, /tmp) the\n"
      "run keeps what it makes to you: folders 0700, a new log 0600, whatever\n"
      "the umask or a default ACL says; your own folders of the day and log from\n"
      "before lose group and other write. Only messages you may move there are\n"
      "filed (yours, or all in your own folder, or all as root); the others are\n"
      "left alone unopened and unlogged, and standard error says how many.\n"
      "\n"
      "On a terminal, a run that takes more than a second shows how far it has\n"
      "come on one line of standard error (\"postvane: 12,345 of 100,000 messages\").\n"
      "Ctrl+C or SIGTERM stops a run once the message in hand is filed: the run\n"
      "ends as usual, says how many messages it left for the next run, and then\n"
      "exits as the signal would (status 130 or 143; on Windows 0xC000013A).\n"
      "A second Ctrl+C ends it at once.\n"
      "\n"
      "What failed is logged in Postvane.log with the system's reason. Standard\n"
      "error names each address folder made, and after the summary gives one line\n"
      "for each kind of message not filed whole, with its count and first reason:\n"
      "kept back because a step failed, changed while it was filed, filed without\n"
      "a copy whose name the file system refuses; and the messages already in\n"
      "today's backup folder. It also tells once of a log that cannot be written\n"
      "and of a backup folder that cannot be looked into, names the folder by its\n"
      "full path when it held no message, and counts the names ending in .EML or\n"
      "another case, which are not filed.\n"
      "\n"
      "  -n, --dry-run  do the whole run, but change nothing: what the run would\n"
      "                 append to Postvane.log goes to standard output, and its\n"
      "                 console lines to standard error, ended by a line that\n"
      "                 says nothing was changed. A dry run cannot foresee\n"
      "                 failures that only a real write meets: a full disk, a name\n"
      "                 the file system refuses, a log or a folder that cannot be\n"
      "                 written.\n"
      "  -h, --help     show this text\n"
      "      --version  show the version\n"
      "\n";
  text.append("See ").append(sys::usageReference()).append(" for the whole description.\n");
  return text;
}

std::string versionText() {
  // POSTVANE_VERSION must be a macro for a string literal, because it is joined to its neighbours
  // at compile time.
  return "postvane " POSTVANE_VERSION "\n";
}

std::string unexpectedArgumentText(std::string_view arg) {
  return "postvane: unexpected argument '" + std::string(arg) + "' (see postvane --help)\n";
}

// Opens with the same words as unexpectedArgumentText, so both refusals read alike. The reason
// should come without a full stop, since the sentence goes on after it.
std::string unusableFolderText(std::string_view arg, std::string_view reason) {
  return "postvane: unexpected argument '" + std::string(arg) +
         "' (cannot enter it as a folder: " + std::string(reason) + "; see postvane --help)\n";
}

}  // namespace postvane
