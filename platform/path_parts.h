// The one rule that splits a path into its parts, for every layer that
// walks a path by itself: the dry run, the in-memory test system and the
// Windows path rules.
#pragma once

#include <string_view>
#include <vector>

namespace sys {

// The parts of `path` between the `separators`, in order, each empty part
// and "." included: "a//b/" gives "a", "", "b" and "". A path resolves an
// empty part and "." to the folder it is in; those that walk one leave them
// out where they walk.
template <class Char>
std::vector<std::basic_string_view<Char>> partsOf(std::basic_string_view<Char> path,
                                                  std::basic_string_view<Char> separators) {
  std::vector<std::basic_string_view<Char>> parts;
  for (;;) {
    std::size_t end = path.find_first_of(separators);
    parts.push_back(path.substr(0, end));
    if (end == std::basic_string_view<Char>::npos) return parts;
    path.remove_prefix(end + 1);
  }
}

// A path as the run builds it, with "/" between its parts.
inline std::vector<std::string_view> partsOf(std::string_view path) {
  return partsOf(path, std::string_view("/"));
}

// Whether a resolved path stays in the same folder at `part`.
template <class Char>
bool staysInFolder(std::basic_string_view<Char> part) {
  return part.empty() || (part.size() == 1 && part[0] == Char('.'));
}

}  // namespace sys
