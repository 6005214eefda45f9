// The build's web-application hosts (TESSARO_WEB_APP_HOSTS, set by the
// build as one text of names joined by ",").
#include "common/strings.h"
#include "launcher/pkg/adapter/desktop/desktop.h"

#ifndef TESSARO_WEB_APP_HOSTS
#define TESSARO_WEB_APP_HOSTS ""
#endif

namespace tessaro::launcher::desktop {

const std::vector<std::string>& WebAppHosts() {
  static const std::vector<std::string> hosts = [] {
    std::vector<std::string> out;
    std::string_view text = TESSARO_WEB_APP_HOSTS;
    while (!text.empty()) {
      size_t comma = text.find(',');
      std::string_view host = common::TrimSpace(text.substr(0, comma));
      if (!host.empty()) out.emplace_back(host);
      text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    }
    return out;
  }();
  return hosts;
}

}  // namespace tessaro::launcher::desktop
