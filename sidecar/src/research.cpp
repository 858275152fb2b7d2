/*
 * Searches the configured MediaWiki site for a query and turns the matching articles into findings
 * with title, address and plain-text intro. One HTTP request asks the search generator for up to
 * `limit` pages together with their intro extracts and full URLs. Network, status and parse
 * failures become messages that name only the site's origin, not the full request. The pages that
 * come back are filtered, clipped and put in search-rank order.
 */
#include "sidecar/src/research.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "sidecar/src/http.hpp"
#include "sidecar/src/json_util.hpp"
#include "sidecar/src/text.hpp"

namespace storyreel::sidecar {

Result<std::vector<Finding>> research_topic(const Settings& s, const std::string& query, int limit) {
  std::string origin = url_origin(s.research_base_url);
  HttpRequest req;
  req.url = join_url(s.research_base_url,
                     "/w/api.php?action=query&format=json&formatversion=2&redirects=1&generator=search"
                     "&gsrlimit=" + std::to_string(limit) + "&gsrsearch=" + url_encode(query) +
                     "&prop=extracts%7Cinfo&inprop=url&exintro=1&explaintext=1&exlimit=" + std::to_string(limit));
  req.connect_timeout_s = s.connect_timeout_s;
  req.total_timeout_s = s.request_timeout_s;
  req.max_bytes = 4 * 1024 * 1024;
  auto resp = http_fetch(req);
  if (!resp) {
    if (resp.error().fault == HttpFault::timeout)
      return fail("The research source at " + origin + " did not answer in time; try again or turn research off in settings");
    return fail("The research source at " + origin + " cannot be reached; check your connection or turn research off in settings");
  }
  if (resp->status != 200)
    return fail("The research source at " + origin + " answered with error " + std::to_string(resp->status) +
                "; try again later or turn research off in settings");
  auto j = nlohmann::json::parse(resp->body, nullptr, false);
  if (j.is_discarded() || !j.is_object())
    return fail("The research source at " + origin + " sent an answer that could not be read; check researchBaseUrl in settings");
  std::vector<std::pair<int, Finding>> found;
  // A reply without query.pages, as when nothing matched, yields an empty list rather than a
  // failure.
  if (j.contains("query") && j["query"].contains("pages") && j["query"]["pages"].is_array()) {
    for (const auto& p : j["query"]["pages"]) {
      if (!p.is_object()) continue;
      std::string extract = str_of(p, "extract");
      extract = collapse_spaces(extract);
      if (speech_words(extract) < 8) continue;  // disambiguation pages and stubs
      Finding f;
      f.title = str_of(p, "title");
      f.url = str_of(p, "fullurl");
      // Extracts longer than 1500 units are cut at a word boundary by clip_words and marked with
      // an ellipsis.
      if (ui_length(extract) > 1500) extract = clip_words(extract, 1500) + "…";
      f.extract = extract;
      // The API's index is the search rank; a page without one gets 1000 and sorts after ranked
      // pages.
      found.push_back({static_cast<int>(int_of(p, "index", 1000)), std::move(f)});
    }
  }
  // Stable, so pages of equal rank keep the order the response listed them in.
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Finding> out;
  for (auto& [_, f] : found) out.push_back(std::move(f));
  return out;
}

}  // namespace storyreel::sidecar
