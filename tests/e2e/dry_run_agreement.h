// Every end-to-end run of the folder is also a test of the dry run: the
// harness runs `postvane -n` first, with the same options, and checks that
// it left the tree as it was (names, inodes, bytes), that its standard
// output is the text the real run then appends to the log (start and end
// times masked), and that its standard error is the real run's, followed by
// the dry run's own last line.
//
// A run is left out when only a real write can meet what it tests; each
// such case is named here, by its options or by its test, with the reason.
#pragma once

#include <string>

#include "tests/e2e/harness.h"

namespace e2e {

// Why the run with `options`, in the test now running, is not compared
// with a dry run before it; "" when it is.
std::string whyNoDryRunBefore(const RunOptions& options);

// What stands in the tree at `root`: every entry's name, inode, kind and
// bytes (a link's target; for a file bigger than a few MiB its size and
// change time, which any write moves on).
std::string treeWithInodes(const std::string& root);

// Fails the running test where the dry run `shown` (made on the tree that
// was `before`, leaving `after`) and the real run that followed it differ.
void expectDryRunAgrees(const RunResult& shown, const RunResult& real, const std::string& before,
                        const std::string& after, const RunOptions& options);

}  // namespace e2e
