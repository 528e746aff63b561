/*
 * Turns the words of the command line into one request and builds the texts that answer it.
 * readArguments has requestOf classify the first word and then refuses any second one, so only an
 * empty command line leads to a real run. Nothing is printed here and no exit status is set: the
 * text functions just return strings, which leaves output and status to the caller.
 */
#include "sweep/arguments.h"

#include "platform/process.h"
#include "platform/system.h"

namespace postvane {

namespace {

// Words are compared whole and with regard to case. Request::run is never returned, so no word can
// start a real run. An option added here must also be added by hand to usageText.
Request requestOf(std::string_view arg) {
  if (arg == "--dry-run" || arg == "-n") return Request::dryRun;
  if (arg == "--help" || arg == "-h" || sys::isPlatformHelpArgument(arg)) return Request::help;
  if (arg == "--version") return Request::version;
  return Request::unexpected;
}

}  // namespace

// The first word is judged before the count, so "x --help" reports x, while "-n -h" reports -h
// although both words are known. The word is copied into the result, which therefore does not
// depend on the storage behind `args`.
Invocation readArguments(std::span<const std::string_view> args) {
  // This has to come before args[0], which needs an element; the default Invocation is
  // Request::run.
  if (args.empty()) return {};
  Request first = requestOf(args[0]);
  if (first == Request::unexpected) return {Request::unexpected, std::string(args[0])};
  // Each request stands alone: a second word is never silently dropped.
  if (args.size() > 1) return {Request::unexpected, std::string(args[1])};
  return {first, ""};
}

std::string usageText() {
  std::string text =
      "Usage: postvane\n"
      "       postvane --dry-run | -n\n"
      "       postvane --help | -h\n"
      "       postvane --version\n"
      "\n"
      "Files the .eml messages of the current folder. Each message that is not\n"
      "yet in today's backup folder is copied into \"AllMails YYYY-MM-DD/<address>/\"\n"
      "under its first recipient and under its sender, then moved into\n"
      "\"~MovedEmails YYYY-MM-DD/\". Every step is appended to Postvane.log in the\n"
      "current folder. A run takes no arguments and exits with status 0 unless it\n"
      "is stopped; an argument not listed here changes nothing and exits with\n"
      "status 2.\n"
      "\n"
      "On a terminal, a run that takes more than a second shows how far it has\n"
      "come on one line of standard error (\"postvane: 12,345 of 100,000 messages\").\n"
      "Ctrl+C or SIGTERM stops a run once the message in hand is filed: the run\n"
      "ends as usual, says how many messages it left for the next run, and then\n"
      "exits as the signal would (status 130 or 143; on Windows 0xC000013A).\n"
      "A second Ctrl+C ends it at once.\n"
      "\n"
      "What failed is logged in Postvane.log with the system's reason. Standard\n"
      "error names each address folder made, and after the summary says how many\n"
      "messages stay in the folder: those that could not be opened or moved, and\n"
      "those already in today's backup folder. It also tells once of a log that\n"
      "cannot be written and of a backup folder that cannot be looked into.\n"
      "\n"
      "  -n, --dry-run  do the whole run, but change nothing: what the run would\n"
      "                 append to Postvane.log goes to standard output, and its\n"
      "                 console lines to standard error. A dry run cannot foresee\n"
      "                 failures that only a real write meets: a full disk, a name\n"
      "                 the file system refuses, a log or a folder that cannot be\n"
      "                 written.\n"
      "  -h, --help     show this text\n"
      "      --version  show the version\n"
      "\n";
  // The reference comes from the platform layer at run time, so the long literal above can stay
  // the same on every system.
  text.append("See ").append(sys::usageReference()).append(" for the whole description.\n");
  return text;
}

// The macro is joined to its neighbours as adjacent string literals, so the build must define it
// as a quoted string; a bare number would not compile.
std::string versionText() {
  return "postvane " POSTVANE_VERSION "\n";
}

// The quotes keep an empty argument visible, as ''.
std::string unexpectedArgumentText(std::string_view arg) {
  return "postvane: unexpected argument '" + std::string(arg) +
         "' (postvane takes no arguments; see postvane --help)\n";
}

}  // namespace postvane
