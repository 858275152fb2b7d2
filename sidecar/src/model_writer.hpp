#pragma once
// Writing scenes with a language model behind an OpenAI-compatible chat
// endpoint (local servers and hosted services alike).
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/core/result.hpp"
#include "sidecar/src/draft.hpp"
#include "sidecar/src/research.hpp"
#include "sidecar/src/settings.hpp"

namespace storyreel::sidecar {

// The first JSON object in a model's answer, also when it is wrapped in
// prose or a fenced block.
std::optional<nlohmann::json> parse_lenient(std::string_view content);

// Brings what a model wrote within the record rules: 1 to 12 scenes with
// narration, headlines of at most 60 characters, references to known sources.
Result<Draft> repair_draft(const nlohmann::json& answer, size_t source_count);

Result<Draft> write_with_model(const Settings& settings, std::string_view prompt,
                               const std::vector<Finding>& findings);

}  // namespace storyreel::sidecar
