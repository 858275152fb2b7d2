#pragma once
// The Range header of a request for a local file (the web view seeks in audio
// and video with it).
#include <cstdint>
#include <string_view>
#include <vector>

namespace storyreel::security {

struct ByteRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;  // inclusive
  std::uint64_t length() const { return last - first + 1; }
  bool operator==(const ByteRange&) const = default;
};

struct RangeRequest {
  enum class Kind {
    whole,          // no header, or one we may ignore: serve the whole file
    partial,        // `ranges` holds the satisfiable ranges, clamped to the file
    unsatisfiable,  // well formed, but no range touches the file
  };
  Kind kind = Kind::whole;
  std::vector<ByteRange> ranges;
};

// Parses "bytes=a-b, c-, -n" against a file of `size` bytes. A malformed
// header, another unit or an absurd number of ranges is ignored (whole file),
// as servers may do; ranges that miss the file are dropped.
RangeRequest parse_range(std::string_view header, std::uint64_t size);

}  // namespace storyreel::security
