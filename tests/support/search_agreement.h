// The stream search held against the whole-text lookup that it must equal.
// Header-only, so that the unit tests and the fuzz target share it.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "headers/header_search.h"
#include "headers/reader.h"

namespace support {

// Every block size from 1 to 16, so that each pattern and each line end of
// a short text meets every block boundary, and the one the reader uses.
inline std::vector<std::size_t> searchBlockSizes() {
  std::vector<std::size_t> sizes;
  for (std::size_t size = 1; size <= 16; ++size) sizes.push_back(size);
  sizes.push_back(postvane::kSearchBlock);
  return sizes;
}

// The first block size at which the stream search gives other values than
// gPart on `text`, or 0 when it agrees at all of them.
inline std::size_t firstDisagreement(std::string_view text) {
  postvane::HeaderValues whole{postvane::gPart(text, "From"), postvane::gPart(text, "To"),
                               postvane::gPart(text, "Date")};
  for (std::size_t size : searchBlockSizes()) {
    postvane::HeaderValues streamed = postvane::searchInBlocks(text, size);
    if (streamed.from != whole.from || streamed.to != whole.to || streamed.date != whole.date) {
      return size;
    }
  }
  return 0;
}

}  // namespace support
