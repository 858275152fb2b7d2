#pragma once
#include <string_view>

namespace storyreel::commands {

inline constexpr std::size_t kMaxPromptBytes = 32000;

// Strips characters with the Unicode White_Space property from both ends of
// valid UTF-8 text.
std::string_view trim_white_space(std::string_view text);

// Not blank after trimming, and at most 32000 bytes untrimmed.
bool is_acceptable_prompt(std::string_view prompt);

}  // namespace storyreel::commands
