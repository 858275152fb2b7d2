/*
 * Checks check_link against a table of addresses: http and https in any letter case, mailto and
 * tel pass, while other schemes, bare paths, a lone scheme word, a leading blank, an embedded
 * newline and the empty string are refused with a readable message.
 */
#include "host/shell/security/link_policy.hpp"

#include <gtest/gtest.h>

using storyreel::security::check_link;

TEST(LinkPolicy, OnlyWebMailAndPhoneAddresses) {
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {
      {"https://example.com/a?b=c", true},
      {"http://example.com", true},
      {"HTTPS://EXAMPLE.COM", true},
      {"mailto:someone@example.com", true},
      {"tel:+15551234", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"storyreel://localhost/", false},
      {"smb://server/share", false},
      {"/usr/bin/xterm", false},
      {"https", false},
      {":https://x", false},
      {" https://example.com", false},
      {"https://example.com/\nx", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(check_link(c.url).has_value(), c.allowed) << c.url;
  EXPECT_EQ(check_link("file:///etc/passwd").error(), "Opening file:///etc/passwd is not allowed");
}
