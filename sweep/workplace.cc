/*
 * Passes a run's folder operations on to the platform layer, and recognises by name the folders an
 * earlier run made. A path is split into parts; its last part, then the parent, is matched against
 * a fixed prefix plus a date. A match yields the refusal line, anything else nothing.
 */
#include "sweep/workplace.h"

#include <cctype>
#include <vector>

#include "platform/path_parts.h"
#include "platform/process.h"

namespace postvane {

sys::Error Workplace::enter(const std::string& folder) {
  return sys::enterFolder(folder);
}

std::optional<std::string> Workplace::absolutePath() {
  return sys::workingFolderPath();
}

std::string_view Workplace::separators() {
  return sys::folderSeparators();
}

namespace {

bool allDigits(std::string_view text) {
  for (char c : text) {
    // A negative char would be undefined behaviour in isdigit, so bytes above 0x7F are cast first.
    if (std::isdigit(static_cast<unsigned char>(c)) == 0) return false;
  }
  return !text.empty();
}

// `prefix` and a date as the run writes it: a year of at least four
// digits, "-", two digits, "-", two digits.
bool isDatedName(std::string_view name, std::string_view prefix) {
  // At least 10 characters after the prefix keep the subtraction of 6 below from wrapping.
  if (name.size() < prefix.size() + 10 || name.substr(0, prefix.size()) != prefix) return false;
  std::string_view date = name.substr(prefix.size());
  // For "2024-01-31" the size is 10, so year is 4 and the dashes sit at 4 and 7.
  std::size_t year = date.size() - 6;
  return year >= 4 && allDigits(date.substr(0, year)) && date[year] == '-' &&
         allDigits(date.substr(year + 1, 2)) && date[year + 3] == '-' &&
         allDigits(date.substr(year + 4, 2));
}

constexpr std::string_view kBackupPrefix = "~MovedEmails ", kRootPrefix = "AllMails ";

}  // namespace

std::optional<std::string> wrongFolderText(std::string_view path, std::string_view separators) {
  std::vector<std::string_view> parts;
  for (std::string_view part : sys::partsOf(path, separators)) {
    if (!sys::staysInFolder(part)) parts.push_back(part);
  }
  if (parts.empty()) return std::nullopt;
  std::string_view name = parts.back();
  std::string what;
  std::string holder = "it";
  if (isDatedName(name, kBackupPrefix)) {
    what = "a backup folder";
  } else if (isDatedName(name, kRootPrefix)) {
    what = "a sorting folder";
  } else if (parts.size() >= 2 && isDatedName(parts[parts.size() - 2], kRootPrefix)) {
    what = "an address folder";
    // The root itself is no place for a run either, so the advice names the folder above it.
    holder = std::string(parts[parts.size() - 2]);
  } else {
    return std::nullopt;
  }
  return "postvane: " + std::string(path) + " is " + what +
         " of an earlier run; run postvane in the folder that holds " + holder + "\n";
}

}  // namespace postvane
