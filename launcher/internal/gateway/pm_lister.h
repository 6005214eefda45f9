#pragma once

// The one call of the profile manager that the local data cleaner needs, apart
// from the rest of PM so that its users need not include the clients.

#include <string>
#include <string_view>
#include <vector>

#include "common/ctx.h"
#include "common/error.h"

namespace tessaro::launcher::gateway {

// Every profile id the profile manager lists for a workspace: local and
// cloud profiles, removed or not. The local data cleaner needs no more of
// PM than this.
class PMLister {
 public:
  virtual ~PMLister() = default;
  // The four listings (is_local, is_removed) = (false,false), (false,true),
  // (true,false), (true,true) one after another, in the order received,
  // duplicates kept. Fails whole on the first page that fails or that holds
  // no usable data (ErrExtData), and on a listing whose pages do not end
  // within a bound (ErrExtData): a short list is never returned.
  virtual Result<std::vector<std::string>> ListWorkspaceProfileIDs(const Ctx& ctx, std::string_view workspaceID) = 0;
};

}  // namespace tessaro::launcher::gateway
