// What the command line asks for: a run (or a dry run) in the working
// folder or in the one folder it names, or one of a few questions. Anything
// else is a mistake that must not turn into a run over the user's mail.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace postvane {

enum class Request {
  run,         // file the folder
  dryRun,      // --dry-run, -n: the whole run, shown and not done
  help,        // --help, -h
  version,     // --version
  unexpected,  // an unknown option, a repeated one, a second folder, or a
               // word beside --help or --version
};

struct Invocation {
  Request request = Request::run;
  std::string unexpected;             // the argument that was not understood
  std::optional<std::string> folder;  // the folder a run files, when one is named
};

// `args` are the words after the program's name. Options and the folder
// come in any order; "--" ends the options. Whether the folder is one is
// found when the run enters it.
Invocation readArguments(std::span<const std::string_view> args);

// The texts each request prints, each ended by a line feed.
std::string usageText();
std::string versionText();
std::string unexpectedArgumentText(std::string_view arg);
// The refusal of a named folder that cannot be entered, for `reason`.
std::string unusableFolderText(std::string_view arg, std::string_view reason);

}  // namespace postvane
