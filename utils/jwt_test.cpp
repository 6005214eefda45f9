/*
 * Checks how JWT tokens are signed, verified and read, the typed claim getters, and taking a
 * bearer token out of a header. Fixture tests sign with a manual clock, so expected expiries are
 * fixed numbers. Segments cuts a token at its dots, and Unb64url and B64url open and close one
 * segment, so a test can change the claims and put the token together again under the old
 * signature. GetTokenClaims reads such a token while VerifyJWTToken refuses it, and several tests
 * hold these two apart. The malformed-token, getter and header tests need no signer.
 */
#include "utils/jwt.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "common/format.h"
#include "common/json/value.h"

namespace tessaro::utils {
namespace {

using namespace std::chrono_literals;

// Base64url without padding, decoded through the standard decoder.
std::string Unb64url(std::string s) {
  // Maps the two characters in which base64url differs from the standard alphabet. The padding
  // loop then fills the text to a multiple of four, so 6 characters get two "=".
  for (char& c : s) c = c == '-' ? '+' : c == '_' ? '/' : c;
  while (s.size() % 4) s += '=';
  // The result is dereferenced without a check, so pass only text known to be valid base64url.
  return *json::Base64Decode(s);
}
std::string B64url(std::string_view s) {
  std::string out = json::Base64Encode(s);
  for (char& c : out) c = c == '+' ? '-' : c == '/' ? '_' : c;
  while (!out.empty() && out.back() == '=') out.pop_back();
  return out;
}

// Keeps empty pieces, so "h.c." gives three segments with an empty last one, and text without a
// dot gives one segment.
std::vector<std::string> Segments(const std::string& token) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t dot; (dot = token.find('.', start)) != std::string::npos; start = dot + 1)
    out.push_back(token.substr(start, dot - start));
  out.push_back(token.substr(start));
  return out;
}

struct JwtTest : ::testing::Test {
  // The clock stands 0.7 s past a whole second. The expiries expected below are whole seconds
  // counted from 1800000000, so the fraction has to be dropped, not rounded up.
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(Time::FromUnix(1'800'000'000, 700'000'000));
  JWT signer{clock};
  void SetUp() override { signer.SetSecret("phone-app-secret-of-32-bytes!!!!"); }
  // The keys are listed out of sorted order and without exp, so the signed text shows both the
  // sorting and the expiry that signing adds. iat lies 1000 s before the clock.
  Claims Sample() const {
    return Claims{{"workspaceID", TextClaim("w-1")},
                  {"userID", TextClaim("u-1")},
                  {"email", TextClaim("a@b.c")},
                  {"isAutomation", BoolClaim(false)},
                  {"iat", IntClaim(1'799'999'000)}};
  }
};

TEST_F(JwtTest, SignsHS256WithSortedKeysAndExpiry) {
  Claims claims = Sample();
  std::string token = signer.GenerateJWTTokenFor(claims, 30 * 24h);
  auto seg = Segments(token);
  ASSERT_EQ(seg.size(), 3u);
  EXPECT_EQ(Unb64url(seg[0]), R"({"alg":"HS256","typ":"JWT"})");
  // exp is 1800000000 plus 30 days of 86400 s, which is 2592000, and it stands in its sorted place
  // between email and iat. The text is compared byte for byte, so a change in spacing or number
  // format fails here too.
  EXPECT_EQ(
      Unb64url(seg[1]),
      R"({"email":"a@b.c","exp":1802592000,"iat":1799999000,"isAutomation":false,"userID":"u-1","workspaceID":"w-1"})");
  // HMAC-SHA256 gives 32 bytes whatever the length of the signed text.
  EXPECT_EQ(Unb64url(seg[2]).size(), 32u);
  for (const auto& s : seg) EXPECT_EQ(s.find('='), std::string::npos);
  // The caller's map gets the expiry too.
  ASSERT_TRUE(claims.contains("exp"));
  EXPECT_EQ(*GetExpDataFromJWTToken(claims), 1'800'000'000 + 2'592'000);
}

TEST_F(JwtTest, RoundTripsAndRefusesTampering) {
  Claims claims = Sample();
  const std::string token = signer.GenerateJWTTokenFor(claims, 1h);
  auto ok = VerifyJWTToken(token, "phone-app-secret-of-32-bytes!!!!");
  // ASSERT ends the test on failure, so the dereferences below are sure to have a value.
  ASSERT_TRUE(ok) << ok.error().Text();
  EXPECT_EQ(*GetWorkspaceFromJWTToken(*ok), "w-1");
  EXPECT_EQ(*GetExpDataFromJWTToken(*ok), 1'800'003'600);

  auto seg = Segments(token);
  std::string forgedClaims = Unb64url(seg[1]);
  // The replacement has the same length and leaves valid JSON, so only the signature can give the
  // change away.
  forgedClaims.replace(forgedClaims.find("u-1"), 3, "u-2");
  std::string flipped = seg[2];
  // The 32 signature bytes take 43 characters, and the last of these carries two unused bits. A
  // change at index 10 alters real bits, so the decoded signature is sure to differ.
  flipped[10] = flipped[10] == 'A' ? 'B' : 'A';
  struct Case {
    std::string name, token, secret;
  } cases[] = {
      {"other secret", token, "another-secret"},
      {"empty secret", token, ""},
      {"changed claims", seg[0] + "." + B64url(forgedClaims) + "." + seg[2], "phone-app-secret-of-32-bytes!!!!"},
      {"changed signature", seg[0] + "." + seg[1] + "." + flipped, "phone-app-secret-of-32-bytes!!!!"},
      {"no signature", seg[0] + "." + seg[1] + ".", "phone-app-secret-of-32-bytes!!!!"},
  };
  for (const Case& c : cases) {
    auto got = VerifyJWTToken(c.token, c.secret);
    ASSERT_FALSE(got) << c.name;
    // Either sentinel will do for the table as a whole. The check after the loop then pins the
    // changed claims to ErrTokenSignatureInvalid.
    EXPECT_TRUE(Is(got.error(), ErrTokenSignatureInvalid) || Is(got.error(), ErrTokenUnverifiable))
        << c.name << ": " << got.error().Text();
  }
  EXPECT_TRUE(Is(VerifyJWTToken(cases[2].token, cases[2].secret).error(), ErrTokenSignatureInvalid));

  // Unverified reading does not care who signed the token.
  auto read = GetTokenClaims(cases[2].token);
  ASSERT_TRUE(read);
  EXPECT_EQ(GetUserFromJWTToken(*read)->first, "u-2");
}

TEST_F(JwtTest, VerifyAcceptsOnlyHMAC) {
  const std::string claims = B64url(R"({"userID":"u"})");
  for (std::string alg : {"none", "RS256", "ES256"}) {
    // The closing dot gives the token its third segment, an empty signature. It therefore passes
    // the segment count, and the algorithm is what gets it refused.
    std::string token = B64url(R"({"alg":")" + alg + R"(","typ":"JWT"})") + "." + claims + ".";
    auto got = VerifyJWTToken(token, "secret");
    ASSERT_FALSE(got) << alg;
    EXPECT_TRUE(Is(got.error(), ErrBadSignedMethod)) << got.error().Text();
    // The text puts the general message before the cause, and Is still finds the cause inside it.
    EXPECT_EQ(got.error().Text(), "token is unverifiable: bad signed method received");
    EXPECT_TRUE(GetTokenClaims(token)) << alg;  // reading alone still works
  }
}

// Reading a token again gives what the first reading gave, for that very
// text only, and never stands in for the signature check.
TEST_F(JwtTest, RepeatedReadsOfATokenAgree) {
  const std::string secret = "phone-app-secret-of-32-bytes!!!!";
  Claims claims = Sample();
  const std::string token = signer.GenerateJWTTokenFor(claims, 1h);
  // Each round verifies with the right secret just before the wrong one, so a success remembered
  // for the token alone would show up as a wrong acceptance. Later rounds repeat this after a
  // refusal.
  for (int round = 0; round < 3; ++round) {
    auto read = GetTokenClaims(token);
    ASSERT_TRUE(read) << round;
    EXPECT_EQ(*GetWorkspaceFromJWTToken(*read), "w-1");
    EXPECT_TRUE(VerifyJWTToken(token, secret)) << round;
    EXPECT_FALSE(VerifyJWTToken(token, "another-secret")) << round;
  }
  // The same text in another buffer, as a view inside a longer text.
  const std::string framed = "Bearer " + token + " trailing";
  // The view starts after the 7 characters of "Bearer " and is followed by more text, not by a
  // terminating zero, so the reader has to go by the view's length.
  auto inside = VerifyJWTToken(std::string_view(framed).substr(7, token.size()), secret);
  ASSERT_TRUE(inside) << inside.error().Text();

  auto seg = Segments(token);
  std::string otherClaims = Unb64url(seg[1]);
  otherClaims.replace(otherClaims.find("w-1"), 3, "w-2");
  const std::string forged = seg[0] + "." + B64url(otherClaims) + "." + seg[2];
  // Header and signature equal those of the token read before, and only the claims segment
  // differs. A lookup on less than the whole text could give "w-1" here.
  auto forgedRead = GetTokenClaims(forged);
  ASSERT_TRUE(forgedRead);
  EXPECT_EQ(*GetWorkspaceFromJWTToken(*forgedRead), "w-2");
  EXPECT_FALSE(VerifyJWTToken(forged, secret));
  // A digest read with the claims is that of the very text.
  EXPECT_NE(TokenDigest(forged), TokenDigest(token));
  EXPECT_EQ(TokenDigest(token), TokenDigest(std::string_view(framed).substr(7, token.size())));
  // The well-known SHA-256 value of "abc" in lower-case hex, which fixes both the algorithm and
  // the form of the digest.
  EXPECT_EQ(TokenDigest("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Cuts off the signature together with its dot, which leaves two segments.
  const std::string cut = token.substr(0, token.rfind('.'));
  EXPECT_FALSE(GetTokenClaims(cut));
  // Asked twice, so that a failed first read cannot turn into a success on the second. The read
  // after it shows that the failures did not disturb the good token.
  EXPECT_FALSE(GetTokenClaims(cut));
  EXPECT_EQ(*GetWorkspaceFromJWTToken(*GetTokenClaims(token)), "w-1");
}

// Shared claims belong to their holder: they outlive the readers' caches,
// and threads reading other tokens meanwhile change nothing in them.
TEST_F(JwtTest, SharedClaimsOutliveTheCachesOfEveryThread) {
  Claims claims = Sample();
  const std::string token = signer.GenerateJWTTokenFor(claims, 1h);
  // The result wraps a pointer to the claims: the first star below reaches the pointer, the second
  // the claims.
  auto held = SharedTokenClaims(token);
  ASSERT_TRUE(held) << held.error().Text();
  // Signs and reads 600 distinct tokens, enough to push the held token out of a cache with fewer
  // places. Each read must give the user of its own token.
  auto churn = [this] {
    for (int i = 0; i < 600; ++i) {
      Claims other{{"userID", TextClaim(Sprintf("u-%d", i))}, {"email", TextClaim("x@y.z")}};
      const std::string t = signer.GenerateJWTTokenFor(other, 1h);
      // A failed ASSERT leaves only the lambda, so the checks after churn still run.
      ASSERT_EQ(GetUserFromJWTToken(**SharedTokenClaims(t))->first, Sprintf("u-%d", i));
    }
  };
  churn();
  // The thread is joined at once, so signer is not used by two threads at a time, and the thread's
  // own thread-local state is gone before held is read again.
  std::thread(churn).join();
  EXPECT_EQ(*GetWorkspaceFromJWTToken(**held), "w-1");
  // A new read must give the same claims, whether they are still cached or parsed again.
  EXPECT_EQ(*GetWorkspaceFromJWTToken(**SharedTokenClaims(token)), "w-1");
}

TEST_F(JwtTest, NoSecretSignsNothing) {
  // No SetSecret call is made on this signer. It answers with an empty string instead of a token,
  // so a caller has to test for that.
  JWT bare{clock};
  Claims claims;
  EXPECT_EQ(bare.GenerateJWTTokenFor(claims, 1h), "");
}

TEST(GetTokenClaims, MalformedTokens) {
  const std::string h = B64url(R"({"alg":"HS256"})");
  const std::string c = B64url(R"({"exp":1.5})");
  // The rows go from a wrong number of segments, through segments that do not decode or are not
  // JSON objects, to a missing or unknown alg. "e30=" fails at index 3, on the padding that a
  // segment must not carry.
  struct Case {
    std::string token;
    const Error* sentinel;
    // Left empty where only the sentinel is checked and the wording is left open.
    std::string text;
  } cases[] = {
      {"", &ErrTokenMalformed, "token is malformed: token contains an invalid number of segments"},
      {h + "." + c, &ErrTokenMalformed, "token is malformed: token contains an invalid number of segments"},
      {h + "." + c + ".s.x", &ErrTokenMalformed, "token is malformed: token contains an invalid number of segments"},
      {"e30=." + c + ".s", &ErrTokenMalformed,
       "token is malformed: could not base64 decode header: illegal base64 data at input byte 3"},
      {B64url("not json") + "." + c + ".s", &ErrTokenMalformed, ""},
      {h + "." + B64url("[1]") + ".s", &ErrTokenMalformed, ""},
      {h + ".!!.s", &ErrTokenMalformed, ""},
      {B64url(R"({"typ":"JWT"})") + "." + c + ".s", &ErrTokenUnverifiable,
       "token is unverifiable: signing method (alg) is unspecified"},
      {B64url(R"({"alg":"XS1"})") + "." + c + ".s", &ErrTokenUnverifiable,
       "token is unverifiable: signing method (alg) is unavailable"},
  };
  for (const Case& k : cases) {
    auto got = GetTokenClaims(k.token);
    ASSERT_FALSE(got) << k.token;
    EXPECT_TRUE(Is(got.error(), *k.sentinel)) << got.error().Text();
    if (!k.text.empty()) {
      EXPECT_EQ(got.error().Text(), k.text);
    }
  }
  // The third segment is no real signature, yet the read succeeds, since reading does not check
  // it.
  auto ok = GetTokenClaims(h + "." + c + ".anything");
  ASSERT_TRUE(ok);
  EXPECT_EQ(*GetExpDataFromJWTToken(*ok), 1);  // numbers read as floats, fraction cut off
}

TEST(ClaimGetters, TypeChecks) {
  Claims good{{"userID", TextClaim("u")},        {"email", TextClaim("e")},
              {"workspaceID", TextClaim("w")},   {"workspaceRole", TextClaim("owner")},
              {"isAutomation", BoolClaim(true)}, {"verified", BoolClaim(false)},
              {"exp", NumberClaim(1700000000.9)}};
  EXPECT_EQ(*GetUserFromJWTToken(good), (std::pair<std::string, std::string>("u", "e")));
  EXPECT_EQ(*GetWorkspaceFromJWTToken(good), "w");
  EXPECT_EQ(*GetWorkspaceRoleFromJWTToken(good), "owner");
  EXPECT_EQ(*GetIsAutomationFromJWTToken(good), true);
  EXPECT_EQ(*GetVerifiedFromJWTToken(good), false);
  EXPECT_EQ(*GetExpDataFromJWTToken(good), 1700000000);

  // Every claim here but email has the wrong type, and workspaceRole is missing; both cases give
  // the same message. Nothing is converted: the text "true" is not taken as a bool, nor the text
  // "1700000000" as a number.
  Claims wrong{{"userID", IntClaim(1)},          {"email", TextClaim("e")},
               {"workspaceID", BoolClaim(true)}, {"isAutomation", TextClaim("true")},
               {"verified", IntClaim(1)},        {"exp", TextClaim("1700000000")}};
  EXPECT_EQ(GetUserFromJWTToken(wrong).error().Text(), "can't get userID from JWT token");
  // userID is fine here, so the message names email: the getter needs both.
  EXPECT_EQ(GetUserFromJWTToken(Claims{{"userID", TextClaim("u")}}).error().Text(), "can't get email from JWT token");
  EXPECT_EQ(GetWorkspaceFromJWTToken(wrong).error().Text(), "can't get workspaceID from JWT token");
  EXPECT_EQ(GetWorkspaceRoleFromJWTToken(wrong).error().Text(), "can't get workspaceRole from JWT token");
  EXPECT_EQ(GetIsAutomationFromJWTToken(wrong).error().Text(), "can't get isAutomation from JWT token");
  EXPECT_EQ(GetVerifiedFromJWTToken(wrong).error().Text(), "can't get verified from JWT token");
  EXPECT_EQ(GetExpDataFromJWTToken(wrong).error().Text(), "can't get exp from JWT token");
  EXPECT_EQ(GetExpDataFromJWTToken(Claims{}).error().Text(), "can't get exp from JWT token");
  // 1e300 lies far outside the range of a 64-bit integer, and casting it would be undefined
  // behaviour in C++, so the getter has to fail.
  EXPECT_FALSE(GetExpDataFromJWTToken(Claims{{"exp", NumberClaim(1e300)}}));
}

TEST(ExtractBearerToken, Table) {
  // A null err marks a header that is accepted and must give token. The prefix is "Bearer " with
  // its space and exact case: "Bearer" alone lacks it, while "Bearer " has it and then an empty
  // token. A further space is a format error, but the closing tab stays part of the token.
  struct Case {
    std::string header;
    const Error* err;
    std::string token;
  } cases[] = {
      {"", &ErrMissingAuthorizationHeader, ""},     {"   ", &ErrMissingAuthorizationHeader, ""},
      {"\t\n", &ErrMissingAuthorizationHeader, ""}, {"\u00a0", &ErrMissingAuthorizationHeader, ""},
      {"Bearer", &ErrMissingBearerPrefix, ""},      {"Bearer ", &ErrEmptyToken, ""},
      {"Bearer  abc", &ErrInvalidTokenFormat, ""},  {"bearer abc", &ErrMissingBearerPrefix, ""},
      {"BEARER abc", &ErrMissingBearerPrefix, ""},  {" Bearer abc", &ErrMissingBearerPrefix, ""},
      {"Bearer abc ", &ErrInvalidTokenFormat, ""},  {"Bearer a b", &ErrInvalidTokenFormat, ""},
      {"Basic abc", &ErrMissingBearerPrefix, ""},   {"Bearer abc.def.ghi", nullptr, "abc.def.ghi"},
      {"Bearer abc\t", nullptr, "abc\t"},
  };
  for (const Case& c : cases) {
    auto got = ExtractBearerToken(c.header);
    if (c.err) {
      ASSERT_FALSE(got) << Quote(c.header);
      EXPECT_EQ(got.error(), *c.err) << Quote(c.header) << " gave " << got.error().Text();
    } else {
      ASSERT_TRUE(got) << Quote(c.header);
      EXPECT_EQ(*got, c.token);
    }
  }
}

}  // namespace
}  // namespace tessaro::utils
