// The composition root: every service of the launcher is made here, once,
// and wired to the others by hand.
//
//   context::Setup();                               // the environment table
//   auto ctx = context::Create(version, dataDir, config);
//   ctx->Init();
//   auto browsers = ctx->BrowserService();
//
// Create and Init run once on the start-up thread before any server or
// window exists; afterwards the context is read-only. Create starts the
// supervisor's liveness scheduler and the 60-second phone heartbeat; both
// are stopped, and the script children ended, when the last holder lets
// the context go. That end is the launcher's stop: first of all it ends
// the profile-data transfers still under way (a stop's upload too) and
// the waits between their attempts, so a cloud that is down holds nothing
// up. Phone children end when SIGINT or SIGTERM reaches the
// process while the program listens for them; otherwise they stay on.
#pragma once

#include <memory>
#include <string>

#include "common/ctx.h"
#include "common/time.h"
#include "launcher/internal/cfg/cfg.h"
#include "launcher/internal/context/context.h"

namespace tessaro::launcher::context {

inline constexpr Duration kPhoneHeartbeatPeriod = std::chrono::seconds(60);

// Cannot fail: an environment name the table lacks gives empty cloud
// addresses, and a client that cannot be built ends the process. lifetime
// is the embedding's end of the launcher (its shut-down): the launcher's
// own lifetime ends with it or with the context, whichever comes first.
std::shared_ptr<Context> Create(const std::string& version, const std::string& dataDir,
                                const cfg::LauncherConfig& config, const Ctx& lifetime = Background());

}  // namespace tessaro::launcher::context
