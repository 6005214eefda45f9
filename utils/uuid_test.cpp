/*
 * Checks which texts count as canonical UUIDs and that new ones have that form, the right version
 * and no repeats.
 */
#include "utils/uuid.h"

#include <gtest/gtest.h>

#include <set>

namespace tessaro::utils {
namespace {

TEST(UUID, OnlyTheCanonicalLowerCaseFormNamesAFile) {
  // The path row is exactly 36 characters long, so the length check lets it through and the
  // character check has to refuse it.
  struct Case {
    std::string_view text;
    bool canonical;
  } cases[] = {
      {"0b3c1f6e-7a2d-4c59-9e1f-3a5b7c9d1e2f", true},
      {"00000000-0000-0000-0000-000000000000", true},
      {"0B3C1F6E-7A2D-4C59-9E1F-3A5B7C9D1E2F", false},
      {"{0b3c1f6e-7a2d-4c59-9e1f-3a5b7c9d1e2f}", false},
      {"urn:uuid:0b3c1f6e-7a2d-4c59-9e1f-3a5b7c9d1e2f", false},
      {"0b3c1f6e7a2d4c599e1f3a5b7c9d1e2f", false},
      {"0b3c1f6e-7a2d-4c59-9e1f-3a5b7c9d1e2", false},
      {"0b3c1f6e-7a2d-4c59-9e1f-3a5b7c9d1e2g", false},
      {"0b3c1f6e_7a2d-4c59-9e1f-3a5b7c9d1e2f", false},
      {"../../../../../../../../../../etc/pa", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsCanonicalUUID(c.text), c.canonical) << c.text;
}

TEST(UUID, NewRandomUUIDIsCanonicalVersion4AndFresh) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    auto id = NewRandomUUID();
    ASSERT_TRUE(id) << id.error().Text();
    EXPECT_TRUE(IsCanonicalUUID(*id)) << *id;
    // Index 14 opens the third group and holds the version; index 19 opens the fourth and holds
    // the variant.
    EXPECT_EQ((*id)[14], '4') << *id;
    EXPECT_NE(std::string_view("89ab").find((*id)[19]), std::string_view::npos) << *id;
    seen.insert(*id);
  }
  // A set drops duplicates, so 64 entries mean that no two were equal.
  EXPECT_EQ(seen.size(), 64u);
}

}  // namespace
}  // namespace tessaro::utils
