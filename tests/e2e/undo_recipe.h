// The undo recipe that the README and the manual page give, as they write
// it, and a shell to run it in: the tests run the documents' own text, so
// that the recipe and what is tested cannot drift apart.
#pragma once

#include <string>

namespace e2e {

// The date that the documents write in their example.
inline constexpr const char* kDocumentedDay = "2026-12-21";

// The README's recipe for today's runs, after checking that the manual
// page gives the same one; "" (and a failed expectation) when either has
// none.
std::string todaysUndoRecipe();

// Runs `script` with /bin/sh in `folder`; gives its exit status, or 128 +
// the signal that ended it.
int runShell(const std::string& folder, const std::string& script);

}  // namespace e2e
