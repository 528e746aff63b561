// What the command line asks for. postvane is meant to be started without
// arguments; anything else is one of a few questions, or a mistake that
// must not turn into a run over the user's mail.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace postvane {

enum class Request {
  run,         // no arguments: file the working folder
  dryRun,      // --dry-run, -n: the whole run, shown and not done
  help,        // --help, -h
  version,     // --version
  unexpected,  // anything else, or a second argument
};

struct Invocation {
  Request request = Request::run;
  std::string unexpected;  // the argument that was not understood
};

// `args` are the words after the program's name.
Invocation readArguments(std::span<const std::string_view> args);

// The texts each request prints, each ended by a line feed.
std::string usageText();
std::string versionText();
std::string unexpectedArgumentText(std::string_view arg);

}  // namespace postvane
