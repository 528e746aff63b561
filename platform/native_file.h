// An open file of one native system; which one it is only that system knows.
#pragma once

#include <memory>

namespace sys {

class OpenFile {
 public:
  virtual ~OpenFile() = default;
};
using File = std::unique_ptr<OpenFile>;

}  // namespace sys
