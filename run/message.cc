/*
 * Cuts an error's message after its first space; one without a space stays whole.
 */
#include "run/message.h"

namespace postvane {

std::string reasonOf(const sys::Error& error) {
  const std::string& text = error.message();
  std::size_t space = text.find(' ');
  return space == std::string::npos ? text : text.substr(space + 1);
}

}  // namespace postvane
