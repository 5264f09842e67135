#include "tools/sonarbox/address.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace {

using octet_array = std::array<int, 4>;

octet_array as_ints(const uint8_t octets[4]) {
  return {octets[0], octets[1], octets[2], octets[3]};
}

TEST(ParseDottedQuad, AcceptsFourPartsEachReadByLeadingDigits) {
  struct accepted_case {
    const char* text;
    octet_array octets;
  };
  const accepted_case cases[] = {
      {"10.1.2.3", {10, 1, 2, 3}},
      {"0.0.0.0", {0, 0, 0, 0}},
      {"255.255.255.255", {255, 255, 255, 255}},
      {"192.0.2.1", {192, 0, 2, 1}},
      {"1.2.3.4x", {1, 2, 3, 4}},   // conversion stops at the x
      {"a.b.c.d", {0, 0, 0, 0}},    // no digits read as 0, so no lookup happens
      {"01.02.03.04", {1, 2, 3, 4}},
      {"1.2.3. 4", {1, 2, 3, 4}},   // leading white space of a part is skipped
      {"+1.2.3.4", {1, 2, 3, 4}},
  };
  for (const auto& c : cases) {
    uint8_t octets[4] = {9, 9, 9, 9};
    EXPECT_EQ(parse_dotted_quad(c.text, octets), 0) << c.text;
    EXPECT_EQ(as_ints(octets), c.octets) << c.text;
  }
}

TEST(ParseDottedQuad, RefusesWhatIsNoDottedAddress) {
  const char* refused[] = {
      "10.20.30",          // three parts
      "1.2.3.4.5",         // five parts
      "1.2.3.256",         // out of range
      "256.1.2.3",
      "10.1.2.",           // empty last part
      ".10.1.2.3",         // empty first part
      "10..1.2",           // empty inner part
      "-1.2.3.4",          // negative part
      "1.2.3",             // shorter than 7 characters
      "",
      "1.2.3.4.",          // empty fifth part
      "100.100.100.1000",  // 16 characters
      "99999999999.1.2.3", // too long, and the value would be out of range anyway
      "9999999999.1.2",    // 14 characters, three parts, a huge first part
      "9999999.1.2.3",     // a part far above 255 is refused, not wrapped round
      "localhost",
  };
  for (const char* text : refused) {
    uint8_t octets[4] = {0, 0, 0, 0};
    EXPECT_EQ(parse_dotted_quad(text, octets), 1) << '"' << text << '"';
  }
  uint8_t octets[4];
  EXPECT_EQ(parse_dotted_quad(nullptr, octets), 1);
}

TEST(LookupHost, ResolvesKnownNamesAndRefusesInvalidOnesWithoutAsking) {
  uint8_t octets[4] = {0, 0, 0, 0};
  ASSERT_EQ(lookup_host("localhost", octets), 0);  // from the hosts file
  EXPECT_EQ(as_ints(octets), (octet_array{127, 0, 0, 1}));
  // A dotted text also resolves through the lookup, first octet first.
  ASSERT_EQ(lookup_host("192.0.2.77", octets), 0);
  EXPECT_EQ(as_ints(octets), (octet_array{192, 0, 2, 77}));
  // Names that are no valid host names fail in the resolver itself, before any query.
  EXPECT_EQ(lookup_host("no_such_host", octets), 1);
  EXPECT_EQ(lookup_host("bad..name", octets), 1);
  EXPECT_EQ(lookup_host("", octets), 1);
  EXPECT_EQ(lookup_host(nullptr, octets), 1);
}

}  // namespace
