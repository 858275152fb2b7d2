#pragma once
// One result type end to end: a value or one failure text.
#include <expected>
#include <string>

namespace storyreel {

template <class T>
using Result = std::expected<T, std::string>;

inline std::unexpected<std::string> fail(std::string text) {
  return std::unexpected<std::string>(std::move(text));
}

}  // namespace storyreel
