/*
 * Signs, reads and verifies compact JSON Web Tokens. Reading goes through parse, which asks a
 * cache of recent texts first and otherwise splits the token, decodes header and claims and
 * computes the digest. VerifyJWTToken takes that result and computes the HMAC anew on each call,
 * so a cache hit says nothing about the signature. The claim getters work on a claims map from
 * either route. Parsed results are shared as pointers to const, which lets several threads hold
 * them at once.
 */
#include "utils/jwt.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "common/format.h"
#include "common/json/any_json.h"
#include "common/strings.h"
#include "common/utf8.h"

namespace tessaro::utils {

const Error ErrMissingAuthorizationHeader = NewError("missing or empty authorization header");
const Error ErrMissingBearerPrefix = NewError("missing bearer prefix");
const Error ErrEmptyToken = NewError("empty token");
const Error ErrInvalidTokenFormat = NewError("invalid token format");
const Error ErrTokenMalformed = NewError("token is malformed");
const Error ErrTokenUnverifiable = NewError("token is unverifiable");
const Error ErrTokenSignatureInvalid = NewError("token signature is invalid");
const Error ErrBadSignedMethod = NewError("bad signed method received");

json::Any TextClaim(std::string_view v) { return json::Any(nlohmann::json(std::string(v))); }
json::Any BoolClaim(bool v) { return json::Any(nlohmann::json(v)); }
json::Any NumberClaim(double v) { return json::Any(nlohmann::json(v)); }
// Stays a JSON integer, which timeClaim returns exactly, without the detour through a double.
json::Any IntClaim(int64_t v) { return json::Any(nlohmann::json(v)); }

namespace {

constexpr char kB64URL[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Base64url without padding.
std::string b64url(std::string_view in) {
  std::string out;
  // The exact length without padding: 1 byte gives 2 characters, 2 give 3, and 3 give 4.
  out.reserve((in.size() * 4 + 2) / 3);
  size_t i = 0;
  auto at = [&](size_t k) { return static_cast<unsigned char>(in[k]); };
  for (; i + 3 <= in.size(); i += 3) {
    uint32_t v = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
    out += kB64URL[v >> 18 & 63];
    out += kB64URL[v >> 12 & 63];
    out += kB64URL[v >> 6 & 63];
    out += kB64URL[v & 63];
  }
  // A last single byte fills one character and two bits of the next, the rest being zeros: "M"
  // becomes "TQ". Two left-over bytes take three characters: "Ma" becomes "TWE".
  if (in.size() - i == 1) {
    uint32_t v = at(i) << 16;
    out += kB64URL[v >> 18 & 63];
    out += kB64URL[v >> 12 & 63];
  } else if (in.size() - i == 2) {
    uint32_t v = at(i) << 16 | at(i + 1) << 8;
    out += kB64URL[v >> 18 & 63];
    out += kB64URL[v >> 12 & 63];
    out += kB64URL[v >> 6 & 63];
  }
  return out;
}

// Decodes unpadded base64url; "=", "+" and "/" are errors. Spare bits in the last character are
// dropped unchecked, so "TQ" and "TR" both give "M". Different texts can therefore decode alike,
// which matters to whoever compares signatures.
Result<std::string> unb64url(std::string_view in) {
  static const std::array<int8_t, 256> kRev = [] {
    std::array<int8_t, 256> r{};
    r.fill(-1);
    for (int k = 0; k < 64; ++k) r[static_cast<unsigned char>(kB64URL[k])] = static_cast<int8_t>(k);
    return r;
  }();
  // One character over a multiple of four carries just 6 bits, too few for a byte.
  if (in.size() % 4 == 1) return Fail(Errorf("illegal base64 data at input byte %d", in.size() - 1));
  std::string out;
  out.reserve(in.size() * 3 / 4);
  uint32_t acc = 0;
  int bits = 0;
  for (size_t k = 0; k < in.size(); ++k) {
    int8_t v = kRev[static_cast<unsigned char>(in[k])];
    if (v < 0) return Fail(Errorf("illegal base64 data at input byte %d", k));
    // Old bits run off the top of acc harmlessly: at most 12 low bits are still wanted, and
    // unsigned shifts simply drop the rest.
    acc = acc << 6 | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>(acc >> bits & 0xFF);
    }
  }
  return out;
}

// Null for everything that is not HMAC, "none" included; VerifyJWTToken turns that into
// ErrBadSignedMethod.
const EVP_MD* hmacDigest(std::string_view alg) {
  if (alg == "HS256") return EVP_sha256();
  if (alg == "HS384") return EVP_sha384();
  if (alg == "HS512") return EVP_sha512();
  return nullptr;
}

// Wider than hmacDigest on purpose of reading: the claims of an RS256 token can be read, though
// VerifyJWTToken refuses it.
bool knownMethod(std::string_view alg) {
  static constexpr std::string_view kMethods[] = {"HS256", "HS384", "HS512", "RS256", "RS384", "RS512", "PS256",
                                                  "PS384", "PS512", "ES256", "ES384", "ES512", "EdDSA", "none"};
  for (std::string_view m : kMethods) {
    if (m == alg) return true;
  }
  return false;
}

Result<std::string> hmac(const EVP_MD* md, std::string_view key, std::string_view data) {
  // Without this check an unset secret would still yield a well-formed signature that anyone could
  // compute.
  if (key.empty()) return Fail(NewError("key is invalid"));
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (!HMAC(md, key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
            data.size(), out, &len)) {
    return Fail(NewError("HMAC failed"));
  }
  return std::string(reinterpret_cast<const char*>(out), len);
}

std::string sha256Hex(std::string_view text) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (EVP_Digest(text.data(), text.size(), md, &n, EVP_sha256(), nullptr) != 1) return {};
  return common::LowerHex(std::string_view(reinterpret_cast<const char*>(md), n));
}

// What parse finds in a token, apart from the views into its text.
struct ParsedText {
  std::string alg;
  Claims claims;
  // An offset and not a view, because the result outlives the text it came from; parse cuts the
  // views out of each caller's own token.
  size_t d2 = 0;       // the second dot
  std::string digest;  // TokenDigest of the text
};

// Texts of equal length from one issuer share their first bytes; the
// signature at the end tells them apart soonest.
bool sameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  const size_t tail = std::min<size_t>(a.size(), 16);
  // The tail is a quick way to say no; a match still needs the full comparison.
  return std::memcmp(a.data() + a.size() - tail, b.data() + b.size() - tail, tail) == 0 && a == b;
}

// Both views point into the caller's token and must not be used after it is gone; text is owned
// jointly and may outlive it.
struct Parsed {
  std::shared_ptr<const ParsedText> text;
  std::string_view signingInput;  // header "." claims, as in the token
  std::string_view signature;     // as in the token
};

// The tokens parsed lately, by their exact text: what parse finds is a
// function of the text alone. Each thread looks at its own last few tokens
// first, so a token seen again takes no lock; the shared map behind them is
// small and emptied when full. A thread keeps its own copy of what it found
// in the map: the references it hands out then count on memory no other
// thread writes.
class ParsedTokens {
 public:
  std::shared_ptr<const ParsedText> Find(std::string_view token) {
    Recent& mine = recent();
    for (const auto& [text, parsed] : mine.slots) {
      // Unused slots hold an empty text and a null pointer; the pointer test keeps an empty token
      // from matching one.
      if (parsed && sameText(text, token)) return parsed;
    }
    std::shared_ptr<const ParsedText> found;
    {
      std::lock_guard lock(mu_);
      auto it = byText_.find(token);
      if (it == byText_.end()) return nullptr;
      found = it->second;
    }
    // The copy is made after the lock is released; found keeps the entry alive even if another
    // thread empties the map meanwhile.
    auto own = std::make_shared<const ParsedText>(*found);
    mine.Keep(token, own);
    return own;
  }
  void Add(std::string_view token, const std::shared_ptr<const ParsedText>& parsed) {
    // Tokens over 8192 bytes are not kept, which bounds the cache's memory; they are parsed anew
    // each time.
    if (token.size() > kMaxTokenBytes) return;
    recent().Keep(token, parsed);
    std::lock_guard lock(mu_);
    // Emptying before the insert keeps the map at 256 entries or fewer. Results already handed out
    // live on through their shared pointers.
    if (byText_.size() >= kMaxEntries) byText_.clear();
    byText_.insert_or_assign(std::string(token), parsed);
  }

 private:
  static constexpr size_t kMaxEntries = 256;
  static constexpr size_t kMaxTokenBytes = 8 << 10;
  // A request reads its caller's token and the stored session's.
  static constexpr size_t kRecent = 4;
  struct Recent {
    std::array<std::pair<std::string, std::shared_ptr<const ParsedText>>, kRecent> slots;
    size_t next = 0;
    void Keep(std::string_view token, std::shared_ptr<const ParsedText> parsed) {
      // The slots form a ring: with four of them, the fifth token kept overwrites the first.
      auto& slot = slots[next];
      next = (next + 1) % kRecent;
      slot.first.assign(token);
      slot.second = std::move(parsed);
    }
  };
  static Recent& recent() {
    // One set of slots per thread, not per ParsedTokens object; that fits because parsedTokens
    // hands out a single object.
    thread_local Recent mine;
    return mine;
  }
  // With is_transparent here and std::equal_to<> in the map, find takes a string_view without
  // building a string. This relies on a string and a view of the same text having equal hashes.
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::mutex mu_;
  std::unordered_map<std::string, std::shared_ptr<const ParsedText>, Hash, std::equal_to<>> byText_;
};

ParsedTokens& parsedTokens() {
  static auto* tokens = new ParsedTokens;  // outlives every caller
  return *tokens;
}

Result<Parsed> parseText(std::string_view token);

Result<Parsed> parse(std::string_view token) {
  // A hit has exactly this text, so its d2 is valid for this token too.
  if (auto hit = parsedTokens().Find(token)) return Parsed{hit, token.substr(0, hit->d2), token.substr(hit->d2 + 1)};
  auto p = parseText(token);
  // Only successes are stored; a bad token is parsed again each time it comes.
  if (p) parsedTokens().Add(token, p->text);
  return p;
}

Result<Parsed> parseText(std::string_view token) {
  size_t d1 = token.find('.');
  // Without a first dot the second search is skipped: npos + 1 wraps to 0 and would search from
  // the start.
  size_t d2 = d1 == std::string_view::npos ? d1 : token.find('.', d1 + 1);
  // Exactly two dots pass; "a.b" and "a.b.c.d" are both malformed.
  if (d2 == std::string_view::npos || token.find('.', d2 + 1) != std::string_view::npos) {
    return Fail(Errorf("%w: token contains an invalid number of segments", ErrTokenMalformed));
  }
  auto text = std::make_shared<ParsedText>();
  auto headerText = unb64url(token.substr(0, d1));
  if (!headerText) return Fail(Errorf("%w: could not base64 decode header: %w", ErrTokenMalformed, headerText.error()));
  Claims header;
  if (Error err = json::Unmarshal(*headerText, header)) {
    return Fail(Errorf("%w: could not JSON decode header: %w", ErrTokenMalformed, err));
  }
  // For "aa.bbb.c" the dots are at 2 and 6, so this takes 3 characters from position 3: "bbb".
  auto claimsText = unb64url(token.substr(d1 + 1, d2 - d1 - 1));
  if (!claimsText) return Fail(Errorf("%w: could not base64 decode claim: %w", ErrTokenMalformed, claimsText.error()));
  if (Error err = json::Unmarshal(*claimsText, text->claims)) {
    return Fail(Errorf("%w: could not JSON decode claim: %w", ErrTokenMalformed, err));
  }
  // The method is looked at after both segments have decoded, so a token with broken claims and a
  // bad "alg" is reported as malformed. The signature segment is not decoded at all.
  auto alg = header.find("alg");
  if (alg == header.end() || !alg->second.Json().is_string()) {
    return Fail(Errorf("%w: signing method (alg) is unspecified", ErrTokenUnverifiable));
  }
  text->alg = alg->second.Json().get<std::string>();
  if (!knownMethod(text->alg)) return Fail(Errorf("%w: signing method (alg) is unavailable", ErrTokenUnverifiable));
  text->d2 = d2;
  text->digest = sha256Hex(token);
  return Parsed{std::move(text), token.substr(0, d2), token.substr(d2 + 1)};
}

// Null when the claim is missing; the pointer is good only as long as the map is left unchanged.
const nlohmann::json* claim(const Claims& claims, std::string_view name) {
  auto it = claims.find(name);
  return it == claims.end() ? nullptr : &it->second.Json();
}

Result<std::string> textClaim(const Claims& claims, std::string_view name) {
  const nlohmann::json* v = claim(claims, name);
  if (!v || !v->is_string()) return Fail(Errorf("can't get %s from JWT token", name));
  return v->get<std::string>();
}

Result<bool> boolClaim(const Claims& claims, std::string_view name) {
  const nlohmann::json* v = claim(claims, name);
  if (!v || !v->is_boolean()) return Fail(Errorf("can't get %s from JWT token", name));
  return v->get<bool>();
}

// A time claim in whole seconds; outside int64 the value has no meaning as
// a time.
Result<int64_t> timeClaim(const Claims& claims, std::string_view name) {
  const nlohmann::json* v = claim(claims, name);
  auto unreadable = [&] { return Fail(Errorf("can't get %s from JWT token", name)); };
  if (!v || !v->is_number()) return unreadable();
  // Unsigned comes first because nlohmann's is_number_integer is true for unsigned values too, and
  // a value above INT64_MAX would turn negative in the conversion.
  if (v->is_number_unsigned()) {
    if (v->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) return unreadable();
    return static_cast<int64_t>(v->get<uint64_t>());
  }
  if (v->is_number_integer()) return v->get<int64_t>();
  const double d = v->get<double>();
  // Converting a double outside int64 is undefined, so the limits lie slightly inside 2^63 (about
  // 9.223e18). Written as a negation, the test also rejects NaN. 1700000000.9 passes and becomes
  // 1700000000.
  if (!(d > -9.2e18 && d < 9.2e18)) return unreadable();
  return static_cast<int64_t>(std::trunc(d));
}

// True for an empty text, which is how an absent header value ends up as
// ErrMissingAuthorizationHeader. Bytes that do not decode count as content, not as space.
bool onlySpace(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    size_t len = 1;
    char32_t r = common::DecodeRune(s, i, len);
    if (r == common::kRuneError || !common::IsSpace(r)) return false;
    i += len;
  }
  return true;
}

}  // namespace

JWT::JWT(std::shared_ptr<Clock> clock) : clock_(clock ? std::move(clock) : SystemClock()) {}

std::string JWT::GenerateJWTTokenFor(Claims& claims, Duration ttl) const {
  // Set before the claims are written out, so the expiry is signed; an "exp" already there is
  // replaced. The change stays in the caller's map even when "" is returned.
  claims.insert_or_assign("exp", IntClaim(clock_->Now().Add(ttl).Unix()));
  auto body = json::Marshal(claims);
  if (!body) return "";
  std::string input = b64url(R"({"alg":"HS256","typ":"JWT"})") + "." + b64url(*body);
  auto sig = hmac(EVP_sha256(), secretKey, input);
  if (!sig) return "";
  return input + "." + b64url(*sig);
}

Result<Claims> GetTokenClaims(std::string_view token) {
  auto p = parse(token);
  if (!p) return Fail(p.error());
  // A copy, so the caller may change it without touching the cached claims.
  return p->text->claims;
}

Result<SharedClaims> SharedTokenClaims(std::string_view token) {
  auto p = parse(token);
  if (!p) return Fail(p.error());
  // The aliasing constructor points at the claims but owns the whole ParsedText, so they stay
  // valid after the cache drops the entry.
  return SharedClaims(p->text, &p->text->claims);
}

std::string TokenDigest(std::string_view token) {
  // A miss is hashed without parsing or storing, so a text that is no valid token gets a digest as
  // well.
  if (auto hit = parsedTokens().Find(token)) return hit->digest;
  return sha256Hex(token);
}

Result<Claims> VerifyJWTToken(std::string_view token, std::string_view secret) {
  auto p = parse(token);
  if (!p) return Fail(p.error());
  // The token's own header picks the digest, but only among the HMAC ones.
  const EVP_MD* md = hmacDigest(p->text->alg);
  if (!md) return Fail(Errorf("%w: %w", ErrTokenUnverifiable, ErrBadSignedMethod));
  auto sig = hmac(md, secret, p->signingInput);
  if (!sig) return Fail(Errorf("%w: %w", ErrTokenUnverifiable, sig.error()));
  // Compared in the token's own text, so that only the one canonical
  // encoding of the right signature passes.
  const std::string want = b64url(*sig);
  // The lengths must agree first, as CRYPTO_memcmp reads want.size() bytes from both sides; for
  // HS256 that is 43 characters for 32 bytes. Its running time does not depend on where the texts
  // differ.
  if (want.size() != p->signature.size() || CRYPTO_memcmp(want.data(), p->signature.data(), want.size()) != 0) {
    return Fail(Errorf("%w: signature is invalid", ErrTokenSignatureInvalid));
  }
  return p->text->claims;
}

Result<std::pair<std::string, std::string>> GetUserFromJWTToken(const Claims& claims) {
  // With both claims missing, the error names userID.
  auto user = textClaim(claims, "userID");
  if (!user) return Fail(user.error());
  auto email = textClaim(claims, "email");
  if (!email) return Fail(email.error());
  return std::pair{std::move(*user), std::move(*email)};
}

Result<std::string> GetWorkspaceFromJWTToken(const Claims& claims) { return textClaim(claims, "workspaceID"); }

Result<std::string> GetWorkspaceRoleFromJWTToken(const Claims& claims) { return textClaim(claims, "workspaceRole"); }

Result<bool> GetIsAutomationFromJWTToken(const Claims& claims) { return boolClaim(claims, "isAutomation"); }

Result<bool> GetVerifiedFromJWTToken(const Claims& claims) { return boolClaim(claims, "verified"); }

Result<int64_t> GetExpDataFromJWTToken(const Claims& claims) { return timeClaim(claims, "exp"); }

Result<int64_t> GetIssuedAtFromJWTToken(const Claims& claims) { return timeClaim(claims, "iat"); }

Result<std::string> ExtractBearerToken(std::string_view header) {
  if (onlySpace(header)) return Fail(ErrMissingAuthorizationHeader);
  constexpr std::string_view kPrefix = "Bearer ";
  // Case and position count: "bearer x" and " Bearer x" both fail here.
  if (!header.starts_with(kPrefix)) return Fail(ErrMissingBearerPrefix);
  std::string_view token = header.substr(kPrefix.size());
  if (token.empty()) return Fail(ErrEmptyToken);
  // A second blank after the prefix is caught here, since it becomes part of the token: "Bearer
  // x" leaves " x".
  if (token.find(' ') != std::string_view::npos) return Fail(ErrInvalidTokenFormat);
  return std::string(token);
}

}  // namespace tessaro::utils
