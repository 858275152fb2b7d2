/*
 * Tests the grant: a fixed table of allowed operations, and the mapping from IPC names of the form
 * facility/<area>/<operation> to "area:operation". It also tests Grant::allows, which admits a
 * call only from the named window, a listed origin and a listed operation. Last, it tests
 * calling_origin, which picks the origin a request is judged by from its Origin or Referer header.
 */
#include "host/shell/security/grant.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>

using namespace storyreel::security;

TEST(Grant, HoldsTheTableOf107DistinctOperations) {
  auto ops = granted_operations();
  EXPECT_EQ(ops.size(), 107u);
  EXPECT_EQ(std::set<std::string_view>(ops.begin(), ops.end()).size(), 107u);
  std::map<std::string, int> per_area;
  // Operations are grouped by the text before ':'. The twelve area counts add up to 107, and no
  // process area appears.
  for (auto op : ops) per_area[std::string(op.substr(0, op.find(':')))]++;
  std::map<std::string, int> expected = {{"app", 8},   {"event", 4}, {"window", 28}, {"webview", 4},
                                         {"menu", 22}, {"tray", 12}, {"image", 5},   {"path", 8},
                                         {"resources", 1}, {"dialog", 3}, {"file", 10}, {"opener", 2}};
  EXPECT_EQ(per_area, expected);
}

TEST(Grant, OperationNamesMapOntoTheGrant) {
  struct Case {
    const char* ipc;
    std::optional<std::string> op;
  } cases[] = {
      {"facility/dialog/open", "dialog:open"},
      {"facility/file/write_file", "file:write_file"},
      {"facility/process/spawn", "process:spawn"},
      {"facility/dialog", std::nullopt},
      {"facility/dialog/open/x", std::nullopt},
      {"facility//open", std::nullopt},
      {"facility/Dialog/open", std::nullopt},
      {"facility/dialog/open ", std::nullopt},
      {"create_preview", std::nullopt},
      {"encoder/open", std::nullopt},
  };
  // Only facility/<area>/<operation> with both parts non-empty maps. A missing or extra segment, a
  // capitalised area, a trailing space or a name outside facility/ gives nullopt. process:spawn
  // still maps, so mapping says nothing about being allowed.
  for (const auto& c : cases) EXPECT_EQ(grant_operation(c.ipc), c.op) << c.ipc;
}

TEST(Grant, AllowsOnlyListedOperationsFromMainWindowAndOwnOrigin) {
  Grant grant("main", {"storyreel://localhost"});
  struct Case {
    const char* window;
    const char* origin;
    const char* ipc;
    bool allowed;
  } cases[] = {
      {"main", "storyreel://localhost", "facility/dialog/open", true},
      {"main", "storyreel://localhost", "facility/dialog/save", true},
      {"main", "storyreel://localhost", "facility/dialog/message", true},
      {"main", "storyreel://localhost", "facility/file/write_file", true},
      {"main", "storyreel://localhost", "facility/opener/open_url", true},
      {"main", "storyreel://localhost", "facility/resources/close", true},
      {"main", "storyreel://localhost", "facility/window/is_maximized", true},
      // every child-process operation is refused
      {"main", "storyreel://localhost", "facility/process/spawn", false},
      {"main", "storyreel://localhost", "facility/process/execute", false},
      {"main", "storyreel://localhost", "facility/process/kill", false},
      {"main", "storyreel://localhost", "facility/process/write", false},
      // operations of listed areas that the table leaves out
      {"main", "storyreel://localhost", "facility/file/remove", false},
      {"main", "storyreel://localhost", "facility/file/rename", false},
      {"main", "storyreel://localhost", "facility/window/close", false},
      {"main", "storyreel://localhost", "facility/window/set_title", false},
      {"main", "storyreel://localhost", "facility/opener/open_path", false},
      // wrong window or origin
      {"other", "storyreel://localhost", "facility/dialog/open", false},
      {"main", "https://example.com", "facility/dialog/open", false},
      {"main", "asset://localhost", "facility/dialog/open", false},
      {"main", "", "facility/dialog/open", false},
  };
  // A call passes only when window, origin and operation all match. A listed area does not open
  // its unlisted operations, such as file/remove.
  for (const auto& c : cases)
    EXPECT_EQ(grant.allows(c.window, c.origin, c.ipc), c.allowed) << c.window << " " << c.origin << " " << c.ipc;
}

TEST(Grant, CallingOriginPrefersOriginThenReferer) {
  using O = std::optional<std::string_view>;
  struct Case {
    O origin, referer;
    std::string expected;
  } cases[] = {
      {"storyreel://localhost", "https://example.com/x", "storyreel://localhost"},
      {"null", "storyreel://localhost/", "null"},  // an opaque origin stays opaque
      {O{}, "storyreel://localhost/", "storyreel://localhost"},
      {O{}, "storyreel://localhost/scenes/1?x#y", "storyreel://localhost"},
      {O{}, "http://localhost:1420/", "http://localhost:1420"},
      {O{}, "storyreel://localhost", "storyreel://localhost"},
      {O{}, "not a url", ""},
      {O{}, O{}, ""},
  };
  // Origin wins when present, even the opaque "null". Otherwise Referer is cut to scheme, host and
  // port, dropping path, query and fragment. An unparsable or absent Referer gives an empty
  // string.
  for (const auto& c : cases)
    EXPECT_EQ(calling_origin(c.origin, c.referer), c.expected) << c.referer.value_or("-");
}
