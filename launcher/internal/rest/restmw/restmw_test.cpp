#include "launcher/internal/rest/restmw/restmw.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace tessaro::launcher::restmw {
namespace {

TEST(PropagatedHeaders, AddContextMapsValueCopiesTheMap) {
  EXPECT_TRUE(GetPropagatedHeaders(Background()).empty());
  Ctx a = AddContextMapsValue(Background(), "X-Request-Origin", "DESKTOP");
  Ctx b = AddContextMapsValue(a, "X-Trace", "1");
  Ctx c = AddContextMapsValue(b, "X-Request-Origin", "CLI");
  Ctx refused = AddContextMapsValue(c, "Cookie", "s=1");
  Ctx badValue = AddContextMapsValue(c, "X-Other", "a\r\nHost: evil");
  EXPECT_EQ(GetPropagatedHeaders(a), (std::map<std::string, std::string>{{"X-Request-Origin", "DESKTOP"}}));
  EXPECT_EQ(GetPropagatedHeaders(b).size(), 2u);
  EXPECT_EQ(GetPropagatedHeaders(c).at("X-Request-Origin"), "CLI");
  EXPECT_EQ(GetPropagatedHeaders(a).at("X-Request-Origin"), "DESKTOP") << "the parent's map is not changed";
  EXPECT_EQ(GetPropagatedHeaders(refused), GetPropagatedHeaders(c));
  EXPECT_EQ(GetPropagatedHeaders(badValue), GetPropagatedHeaders(c));
}

TEST(RequestLog, RedactTarget) {
  struct Case {
    std::string in, want;
  };
  for (const Case& c : std::vector<Case>{
           {"/api/v1/profile/x", "/api/v1/profile/x"},
           {"/x?token=abc&page=2", "/x?token=***&page=2"},
           {"/x?page=2&access_token=abc", "/x?page=2&access_token=***"},
           {"/x?Refresh_Token=a&api_key=b&X-Amz-Signature=c&password=d",
            "/x?Refresh_Token=***&api_key=***&X-Amz-Signature=***&password=***"},
           {"/x?%74oken=abc", "/x?%74oken=***"},
           {"/x?token", "/x?token"},
           {"/ws/data?t=eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2lnbmF0dXJl&page=2", "/ws/data?t=***&page=2"},
           {"/x?id=eyJhbGciOiJub25lIn0.eyJzdWIiOiIxIn0.", "/x?id=***"},
           {"/x?q=eyJhbGciOiJIUzI1NiJ9%2EeyJzdWIiOiIxIn0%2Ec2ln", "/x?q=***"},
           {"/x?eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2ln", "/x?***"},
           {"/x?v=eyJhbGciOiJIUzI1NiJ9.only-two", "/x?v=eyJhbGciOiJIUzI1NiJ9.only-two"},
           {"/x?v=eyJ..x", "/x?v=eyJ..x"},
           {"/x?v=a.b.c", "/x?v=a.b.c"},
           {"/x?", "/x?"},
       }) {
    EXPECT_EQ(RedactTarget(c.in), c.want) << c.in;
  }
}

TEST(HostCheck, LocalAuthorities) {
  struct Case {
    std::string authority, bind;
    bool want;
  };
  for (const Case& c : std::vector<Case>{
           {"127.0.0.1:45000", "127.0.0.1", true},
           {"127.0.0.2:45000", "127.0.0.1", true},
           {"LocalHost:45000", "127.0.0.1", true},
           {"[::1]:45000", "127.0.0.1", true},
           {"192.168.1.5:45000", "192.168.1.5", true},
           {"192.168.1.5:45000", "127.0.0.1", false},
           {"evil.example:45000", "127.0.0.1", false},
           {"127.0.0.1.evil.example:45000", "127.0.0.1", false},
           {"localhost.:45000", "127.0.0.1", false},
           {"127.0.0.1:45001", "127.0.0.1", false},
           {"127.0.0.1:045000", "127.0.0.1", false},
           {"127.0.0.1", "127.0.0.1", false},
           {"[::1]", "127.0.0.1", false},
           {"::1:45000", "127.0.0.1", false},
           {"", "127.0.0.1", false},
       }) {
    EXPECT_EQ(IsLocalAuthority(c.authority, c.bind, 45000), c.want) << c.authority << " bound to " << c.bind;
  }
}

}  // namespace
}  // namespace tessaro::launcher::restmw
