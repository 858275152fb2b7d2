#pragma once
// Looking a topic up in a public encyclopedia before writing about it.
#include <string>
#include <vector>

#include "host/core/result.hpp"
#include "sidecar/src/settings.hpp"

namespace storyreel::sidecar {

struct Finding {
  std::string title;
  std::string url;
  std::string extract;
};

// At most `limit` articles for the query; an empty list when nothing matched.
Result<std::vector<Finding>> research_topic(const Settings& settings, const std::string& query, int limit = 4);

}  // namespace storyreel::sidecar
