#pragma once
// Small text rules shared by the bridge and the command runner.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace storyreel::sidecar {

// True when the UTF-8 text holds no character outside the Unicode White_Space
// property (the empty text included). Bytes that are not valid UTF-8 count as
// visible characters.
bool is_blank(std::string_view text);

// Decodes UTF-8, putting U+FFFD in place of every maximal ill-formed
// subsequence.
std::string decode_utf8_lossy(std::string_view bytes);

// "Some(1)" or "None": how failure texts show an optional exit code.
std::string describe_exit_code(std::optional<std::int32_t> code);

}  // namespace storyreel::sidecar
