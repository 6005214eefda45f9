// JSON Web Token helpers (RFC 7519 compact form, HMAC signatures per
// RFC 7515): signing short-lived tokens, reading claims, checking HMAC
// signatures and taking a token out of an Authorization header.
//
//   JWT signer;
//   signer.SetSecret(secret);
//   Claims claims{{"userID", TextClaim(id)}};
//   std::string token = signer.GenerateJWTTokenFor(claims, 30 * 24h);
//   auto verified = VerifyJWTToken(token, secret);   // signature checked
//   auto unverified = GetTokenClaims(token);         // signature NOT checked
//
// Claims read without a check are no proof of anything: only a caller that
// verified the token some other way may act on them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "common/clock.h"
#include "common/error.h"
#include "common/json/record.h"
#include "common/time.h"

namespace tessaro::utils {

// Claim name to JSON value; numbers read from a token are 64-bit floats.
// Written with the keys in sorted order.
using Claims = json::Map<json::Any>;

json::Any TextClaim(std::string_view v);
json::Any BoolClaim(bool v);
json::Any NumberClaim(double v);
json::Any IntClaim(int64_t v);

// Errors of ExtractBearerToken.
extern const Error ErrMissingAuthorizationHeader;  // "missing or empty authorization header"
extern const Error ErrMissingBearerPrefix;         // "missing bearer prefix"
extern const Error ErrEmptyToken;                  // "empty token"
extern const Error ErrInvalidTokenFormat;          // "invalid token format"

// Errors of reading and verifying tokens (each wraps one of these).
extern const Error ErrTokenMalformed;         // "token is malformed"
extern const Error ErrTokenUnverifiable;      // "token is unverifiable"
extern const Error ErrTokenSignatureInvalid;  // "token signature is invalid"
// The token is signed with a method other than HMAC.
extern const Error ErrBadSignedMethod;  // "bad signed method received"

// Signs tokens with HMAC-SHA-256 under a shared secret.
class JWT {
 public:
  explicit JWT(std::shared_ptr<Clock> clock = nullptr);

  void SetSecret(std::string_view secret) { secretKey = std::string(secret); }

  // Sets claims["exp"] to now + ttl in whole seconds of Unix time (the
  // caller's map is changed) and returns the compact token with the header
  // {"alg":"HS256","typ":"JWT"}; empty when signing fails or no secret is set.
  std::string GenerateJWTTokenFor(Claims& claims, Duration ttl) const;

 private:
  std::string secretKey;
  std::shared_ptr<Clock> clock_;
};

// The claims of a token, without checking its signature or any time claim.
// Fails on a text that is not three dot-separated segments, a header or
// claims segment that is not base64url JSON, or an unknown "alg".
Result<Claims> GetTokenClaims(std::string_view token);
// The same claims without a copy: every caller of one token text shares
// them. A token read before (on this thread, or lately on any) is not read
// again, and one read on this thread lately is found without a lock.
using SharedClaims = std::shared_ptr<const Claims>;
Result<SharedClaims> SharedTokenClaims(std::string_view token);
// The SHA-256 of a token's text in 64 lower-case hex digits: what callers
// keep of a token instead of the token. Read with the claims, so a token
// read lately costs no digest.
std::string TokenDigest(std::string_view token);

// The claims of a token whose HMAC signature (HS256, HS384 or HS512) under
// secret is right. Any other method fails with ErrBadSignedMethod; no time
// claim is checked. An empty secret verifies nothing.
Result<Claims> VerifyJWTToken(std::string_view token, std::string_view secret);

// Claim getters: a missing claim and a claim of another JSON type fail
// alike with "can't get <claim> from JWT token".
Result<std::pair<std::string, std::string>> GetUserFromJWTToken(const Claims& claims);  // userID, email
Result<std::string> GetWorkspaceFromJWTToken(const Claims& claims);
Result<std::string> GetWorkspaceRoleFromJWTToken(const Claims& claims);
Result<bool> GetIsAutomationFromJWTToken(const Claims& claims);
Result<bool> GetVerifiedFromJWTToken(const Claims& claims);
// "exp" in whole seconds of Unix time, the fraction cut off; a number
// outside int64 fails like a missing one.
Result<int64_t> GetExpDataFromJWTToken(const Claims& claims);
// "iat" read the same way ("can't get iat from JWT token").
Result<int64_t> GetIssuedAtFromJWTToken(const Claims& claims);

// The token of an Authorization header value "Bearer <token>": the value
// trimmed of white space must not be empty; the value as given must begin
// with "Bearer " exactly; the rest must not be empty nor hold a blank.
Result<std::string> ExtractBearerToken(std::string_view header);

}  // namespace tessaro::utils
