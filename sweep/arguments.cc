#include "sweep/arguments.h"

#include "platform/process.h"
#include "platform/system.h"

namespace postvane {

namespace {

Request requestOf(std::string_view arg) {
  if (arg == "--dry-run" || arg == "-n") return Request::dryRun;
  if (arg == "--help" || arg == "-h" || sys::isPlatformHelpArgument(arg)) return Request::help;
  if (arg == "--version") return Request::version;
  return Request::unexpected;
}

}  // namespace

Invocation readArguments(std::span<const std::string_view> args) {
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
      "current folder. A run takes no arguments and always exits with status 0;\n"
      "an argument not listed here changes nothing and exits with status 2.\n"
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
  text.append("See ").append(sys::usageReference()).append(" for the whole description.\n");
  return text;
}

std::string versionText() {
  return "postvane " POSTVANE_VERSION "\n";
}

std::string unexpectedArgumentText(std::string_view arg) {
  return "postvane: unexpected argument '" + std::string(arg) +
         "' (postvane takes no arguments; see postvane --help)\n";
}

}  // namespace postvane
