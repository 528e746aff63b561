// The command line: postvane files mail only when started without
// arguments, or with a folder to file, or for a dry run; a question or a
// mistyped word gets its answer and leaves the folder exactly as it was,
// messages included.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/expect.h"
#include "tests/e2e/harness.h"

namespace {

std::string sourceFile(const std::string& relative) {
  std::ifstream in(e2e::sourceDir() + "/" + relative, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The version this build was made as, from the project's own CMakeLists.txt.
std::string projectVersion() {
  const std::string cmake = sourceFile("CMakeLists.txt"), key = "project(postvane VERSION ";
  std::size_t at = cmake.find(key);
  if (at == std::string::npos) return "<no project version>";
  at += key.size();
  return cmake.substr(at, cmake.find_first_of(" )", at) - at);
}

// An unexpected word; one that is no folder (missing, or a file) is told
// with the system's reason.
enum class Answer { usage, version, unexpected, missing, notAFolder, emptyName };

struct ArgumentCase {
  const char* name;
  std::vector<std::string> args;
  Answer answer;
  const char* unexpected;  // the word the complaint names
};

// The system's reason for a word that names no folder that can be entered.
std::string whyNoFolder(Answer answer) {
  if (e2e::posixBinary()) {
    return answer == Answer::notAFolder ? "Not a directory" : "No such file or directory";
  }
  // Wine's texts for ERROR_FILE_NOT_FOUND, ERROR_DIRECTORY and
  // ERROR_INVALID_NAME.
  if (answer == Answer::missing) return "File not found.";
  return answer == Answer::notAFolder ? "Directory name invalid." : "Invalid name.";
}

void PrintTo(const ArgumentCase& c, std::ostream* out) {
  *out << c.name;
}

const ArgumentCase kCases[] = {
    {"Help", {"--help"}, Answer::usage, ""},
    {"ShortHelp", {"-h"}, Answer::usage, ""},
    {"Version", {"--version"}, Answer::version, ""},
    {"UnknownWord", {"x"}, Answer::missing, "x"},
    {"UnknownOption", {"-x"}, Answer::unexpected, "-x"},
    {"OneDash", {"-"}, Answer::unexpected, "-"},
    {"HelpInAnotherCase", {"--Help"}, Answer::unexpected, "--Help"},
    {"HelpWithOneDash", {"-help"}, Answer::unexpected, "-help"},
    {"ShortOptionsTogether", {"-hn"}, Answer::unexpected, "-hn"},
    {"DryRunWithAValue", {"--dry-run=yes"}, Answer::unexpected, "--dry-run=yes"},
    {"EmptyWord", {""}, Answer::emptyName, ""},
    {"AMessageName", {"a.eml"}, Answer::notAFolder, "a.eml"},
    {"AMessageNameAfterDoubleDash", {"--", "a.eml"}, Answer::notAFolder, "a.eml"},
    {"TwoFolders", {".", "."}, Answer::unexpected, "."},
    {"TwoDoubleDashes", {"--", ".", "--"}, Answer::unexpected, "--"},
    {"FolderBesideHelp", {".", "--help"}, Answer::unexpected, "."},
    {"SecondWordAfterHelp", {"--help", "--help"}, Answer::unexpected, "--help"},
    {"SecondWordAfterVersion", {"--version", "x"}, Answer::unexpected, "x"},
    {"SecondWordAfterDryRun", {"--dry-run", "a.eml"}, Answer::notAFolder, "a.eml"},
    {"DryRunAfterAMessageName", {"a.eml", "-n"}, Answer::notAFolder, "a.eml"},
    {"TwoDryRuns", {"-n", "-n"}, Answer::unexpected, "-n"},
    {"FirstWordUnknown", {"x", "--help"}, Answer::unexpected, "x"},
};

class Arguments : public ::testing::TestWithParam<ArgumentCase> {};

// With messages and an earlier log present, the tree after the call is the
// tree before it, byte for byte: nothing is filed, moved, made or logged.
TEST_P(Arguments, AnswerAndLeaveTheFolderAsItWas) {
  const ArgumentCase& c = GetParam();
  for (bool logPresent : {false, true}) {
    SCOPED_TRACE(logPresent ? "with an earlier log" : "without a log");
    e2e::Scratch dir;
    dir.write("a.eml", e2e::mail("Anna Berg <anna.berg>", "Bo Lind <bo.lind>"));
    dir.write("b.eml", e2e::mail("cleo", "dan", e2e::kFeb2));
    if (logPresent) dir.write("Postvane.log", "an earlier run\r\n");
    e2e::Tree before = dir.tree();
    e2e::RunOptions options;
    options.args = c.args;
    e2e::RunResult r = dir.run(options);

    EXPECT_TRUE(e2e::sameTree(dir.tree(), before));
    switch (c.answer) {
      case Answer::usage:
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.stderrBytes, "");
        EXPECT_EQ(r.stdoutBytes.rfind("Usage: postvane [--dry-run | -n] [FOLDER]\n", 0), 0u)
            << r.stdoutBytes;
        break;
      case Answer::version:
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.stderrBytes, "");
        EXPECT_EQ(r.stdoutBytes, "postvane " + projectVersion() + "\n");
        break;
      case Answer::unexpected:
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.stdoutBytes, "");
        EXPECT_EQ(r.stderrBytes, std::string("postvane: unexpected argument '") + c.unexpected +
                                     "' (see postvane --help)\n");
        break;
      case Answer::missing:
      case Answer::notAFolder:
      case Answer::emptyName:
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.stdoutBytes, "");
        EXPECT_EQ(r.stderrBytes, std::string("postvane: unexpected argument '") + c.unexpected +
                                     "' (cannot enter it as a folder: " + whyNoFolder(c.answer) +
                                     "; see postvane --help)\n");
        break;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(CommandLine, Arguments, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Not even a look: the answer comes before the folder is listed, and no
// path in it is opened, queried or made; a word that may name a folder is
// only tried as one (chdir), and refused.
TEST(ArgumentsUnderStrace, AnswersTouchNoPathOfTheFolder) {
  E2E_REQUIRE_STRACE();
  e2e::Scratch traces;
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--help"}, {"--version"}, {"x"}, {"-n", "x"}}) {
    SCOPED_TRACE(args.back());
    e2e::Scratch dir;
    dir.write("a.eml", e2e::mail("anna.berg", "bo.lind"));
    std::string trace = traces.at("trace");
    e2e::RunOptions options =
        e2e::underStrace({"-f", "--quiet=all", "-o", trace, "-e", "trace=%file,getdents64"});
    options.args = args;
    ASSERT_NE(dir.run(options).exitCode, -1);
    std::istringstream lines(traces.read("trace"));
    int seen = 0;
    for (std::string line; std::getline(lines, line); ++seen) {
      EXPECT_EQ(line.find("getdents64"), std::string::npos) << line;
      // Every path the process names is absolute (the program and its
      // libraries) or empty (a call on an open descriptor), never an entry
      // of the working folder.
      std::size_t quote = line.find('"');
      if (line.find("chdir(\"" + args.back() + "\")") != std::string::npos) continue;
      if (quote != std::string::npos) {
        EXPECT_TRUE(line[quote + 1] == '/' || line[quote + 1] == '"') << line;
      }
    }
    EXPECT_GT(seen, 0) << "strace saw no call at all";
  }
}

// The usage text, the manual page and the README name the same options, the
// same limit of a dry run, the status of a run beside another and the modes
// of a sticky folder, and the manual page the same version.
TEST(ArgumentsDocumented, UsageManualAndReadmeAgree) {
  e2e::Scratch dir;
  e2e::RunOptions help;
  help.args = {"--help"};
  std::string usage = dir.run(help).stdoutBytes;
  std::string manual = sourceFile("man/postvane.1"), readme = sourceFile("README.md");
  // roff writes a hyphen as "\-".
  for (std::size_t at; (at = manual.find("\\-")) != std::string::npos;) manual.erase(at, 1);
  for (const std::string word : {"--dry-run", "-n", "--help", "-h", "--version", "Postvane.log",
                                 "a full disk", "status 75", "sticky bit", "0700", "0600"}) {
    SCOPED_TRACE(word);
    EXPECT_NE(usage.find(word), std::string::npos);
    EXPECT_NE(manual.find(word), std::string::npos);
    EXPECT_NE(readme.find(word), std::string::npos);
  }
  EXPECT_NE(manual.find("\"postvane " + projectVersion() + "\""), std::string::npos);
}

}  // namespace
