// The profile data service's operations: one descriptor each. None takes a
// path, query or header parameter; three paths carry several operations,
// told apart by method, and every body but LockedProfileIds' (none) is
// JSON, on GET and DELETE too.
#pragma once

#include <string_view>

#include "openapi/gen/requests_BPDS/profile_data.h"
#include "openapi/gen/responses_BPDS/profile_data.h"
#include "openapi/gen/structs/envelope.h"
#include "openapi/runtime/client.h"

namespace tessaro::gen::bpdsapi {

namespace openapi = ::tessaro::openapi;

namespace ops {

using openapi::Default;
using openapi::ReplySlots;

// By path, then by method.

struct ProfileDataUploaded : openapi::Op {
  // The path is joined to the client's base: with base "/gw" the request goes to
  // /gw/bpds/profile/data.
  static constexpr std::string_view kMethod = "POST", kPath = "/bpds/profile/data";
  using Body = requests_BPDS::ProfileVersion;
  using Replies = ReplySlots<Default<structs::QVXResponse>>;
};

// The request names a profile without a version; the version comes back in the reply's data, next
// to the hashes.
struct ProfileHash : openapi::Op {
  static constexpr std::string_view kMethod = "GET", kPath = "/bpds/profile/hash";
  using Body = requests_BPDS::ProfileId;
  using Replies = ReplySlots<Default<responses_BPDS::HashResponse>>;
};

// Takes the bare profile id, while the check and the lock on this same path take a ProfileVersion.
struct RemoveProfileLock : openapi::Op {
  static constexpr std::string_view kMethod = "DELETE", kPath = "/bpds/profile/lock";
  using Body = requests_BPDS::ProfileId;
  using Replies = ReplySlots<Default<responses_BPDS::LockResponse>>;
};

struct CheckProfileLock : openapi::Op {
  // Differs from LockProfile in the method alone: path, body and reply record are the same, so a
  // wrong kMethod would still compile and decode.
  static constexpr std::string_view kMethod = "GET", kPath = "/bpds/profile/lock";
  using Body = requests_BPDS::ProfileVersion;
  using Replies = ReplySlots<Default<responses_BPDS::LockResponse>>;
};

// The body's optional reason is sent only when set. Callers need to read Status.ErrorCode too,
// since a refusal can arrive with HTTP status 200, as the client test shows.
struct LockProfile : openapi::Op {
  static constexpr std::string_view kMethod = "PUT", kPath = "/bpds/profile/lock";
  using Body = requests_BPDS::ProfileVersion;
  using Replies = ReplySlots<Default<responses_BPDS::LockResponse>>;
};

// Without a Body alias the call takes no body argument, and the request has neither a body nor a
// Content-Type.
struct LockedProfileIds : openapi::Op {
  static constexpr std::string_view kMethod = "GET", kPath = "/bpds/profile/locked_profile_ids";
  using Replies = ReplySlots<Default<structs::ArrayOfLocksResponse>>;
};

// Shares its body and reply records with the three other URL operations; only method and path tell
// the four apart.
struct ProfileGetMigrationReadUrls : openapi::Op {
  static constexpr std::string_view kMethod = "GET", kPath = "/bpds/profile/migration_urls";
  using Body = requests_BPDS::StorageKey;
  using Replies = ReplySlots<Default<responses_BPDS::StorageUrlResponse>>;
};

struct ProfileGetMigrationWriteUrls : openapi::Op {
  static constexpr std::string_view kMethod = "POST", kPath = "/bpds/profile/migration_urls";
  using Body = requests_BPDS::StorageKey;
  using Replies = ReplySlots<Default<responses_BPDS::StorageUrlResponse>>;
};

struct UnlockProfiles : openapi::Op {
  // The ids are sent in the body as {"ids":["a","b"]}, although the method is GET.
  static constexpr std::string_view kMethod = "GET", kPath = "/bpds/profile/unlock_profiles";
  using Body = requests_BPDS::UnlockProfiles;
  using Replies = ReplySlots<Default<structs::QVXResponse>>;
};

struct ProfileGetReadUrls : openapi::Op {
  static constexpr std::string_view kMethod = "GET", kPath = "/bpds/profile/urls";
  using Body = requests_BPDS::StorageKey;
  using Replies = ReplySlots<Default<responses_BPDS::StorageUrlResponse>>;
};

// The POST twin of ProfileGetReadUrls, with the same path and body type.
struct ProfileGetWriteUrls : openapi::Op {
  static constexpr std::string_view kMethod = "POST", kPath = "/bpds/profile/urls";
  using Body = requests_BPDS::StorageKey;
  using Replies = ReplySlots<Default<responses_BPDS::StorageUrlResponse>>;
};

// The body is a full ProfileVersion, so the caller's version number goes out with the profile's
// ids.
struct GetNewProfileVersion : openapi::Op {
  static constexpr std::string_view kMethod = "GET", kPath = "/bpds/profile/version";
  using Body = requests_BPDS::ProfileVersion;
  using Replies = ReplySlots<Default<responses_BPDS::GetProfileVersionResponse>>;
};

}  // namespace ops
}  // namespace tessaro::gen::bpdsapi
