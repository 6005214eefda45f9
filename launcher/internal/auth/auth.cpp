#include "launcher/internal/auth/auth.h"

namespace tessaro::launcher::auth {

std::string_view TokenFromAuthorization(std::string_view authorization) {
  if (authorization.starts_with("bearer ")) authorization.remove_prefix(7);
  if (authorization.starts_with("Bearer ")) authorization.remove_prefix(7);
  return authorization;
}

std::shared_ptr<Auth> NewAuth(std::shared_ptr<gateway::JwtToken>, std::shared_ptr<service::BrowserService>,
                              std::shared_ptr<cleanup::Cleaner>, AuthOptions) {
  return nullptr;  // body follows
}

}  // namespace tessaro::launcher::auth
