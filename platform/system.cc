// The parts of the seam that are the same on every platform.
#include "platform/system.h"

#include <algorithm>
#include <cstdio>
#include <numeric>

namespace sys {

Error Error::text(std::string message) {
  Error e;
  e.message_ = std::move(message);
  return e;
}

Error Error::fileOp(std::string_view op, std::string_view path, SystemFailure failure) {
  std::string text;
  text.reserve(op.size() + path.size() + failure.message.size() + 3);
  text.append(op).append(" ").append(path).append(": ").append(failure.message);
  Error e = Error::text(std::move(text));
  e.failure_ = std::move(failure);
  return e;
}

bool holdsZeroByte(std::string_view path) {
  return path.find('\0') != std::string_view::npos;
}

// A real "invalid argument" from the system keeps the system's own text;
// only this refusal reads in lower case.
Error refusedPath(std::string_view op, std::string_view path) {
  return Error::fileOp(op, path, {Failure::nameRefused, 0, "invalid argument"});
}

void NameList::add(std::string_view name) {
  offsets_.push_back(static_cast<std::uint32_t>(bytes_.size()));
  lengths_.push_back(static_cast<std::uint32_t>(name.size()));
  bytes_.append(name);
}

std::string_view NameList::operator[](std::size_t i) const {
  return std::string_view(bytes_).substr(offsets_[i], lengths_[i]);
}

void NameList::sortBytewise() {
  // Sort an index and rebuild: string_view comparison is memcmp, which
  // compares bytes as unsigned values, shorter prefix first.
  std::vector<std::uint32_t> order(offsets_.size());
  std::iota(order.begin(), order.end(), 0u);
  std::sort(order.begin(), order.end(),
            [this](std::uint32_t a, std::uint32_t b) { return (*this)[a] < (*this)[b]; });
  std::vector<std::uint32_t> offsets(order.size()), lengths(order.size());
  for (std::size_t i = 0; i < order.size(); ++i) {
    offsets[i] = offsets_[order[i]];
    lengths[i] = lengths_[order[i]];
  }
  offsets_ = std::move(offsets);
  lengths_ = std::move(lengths);
}

void NameList::clear() {
  bytes_.clear();
  offsets_.clear();
  lengths_.clear();
}

}  // namespace sys
