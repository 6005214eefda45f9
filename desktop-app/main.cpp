// Tessaro desktop program: for now the window with the embedded front end.
#include <cstdio>
#include <cstdlib>

#include "common/format.h"
#include "desktop-app/frontend_files.h"
#include "desktop-app/internal/webview/webview.h"
#include "desktop-app/middleware/i18n.h"
#include "desktop-app/version.h"

namespace {

using namespace tessaro;
using namespace tessaro::desktop;

webview::BoundObject VersionAdapter() {
  webview::BoundObject adapter("Adapter");
  adapter.Bind("GetVersion", 0, [](const webview::Call&) -> Result<std::string> {
    return Sprintf(R"({"data":{"env":"local","version":%q},"status":{"error_code":"","http_code":200,"message":""}})",
                   Version);
  });
  return adapter;
}

}  // namespace

int main(int argc, char** argv) {
  std::fputs(Sprintf("Tessaro %s\n", Version).c_str(), stdout);
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) {
    std::fputs("No display: the window needs one (set DISPLAY).\n", stdout);
    return 0;
  }
  webview::Options o;
  o.title = Sprintf("Tessaro - %s", Version);
  o.size = {1280, 800};
  o.minSize = {960, 600};
  o.background = {27, 38, 54, 255};
  o.assets = webview::AssetFS::FromEmbedded(FrontendFiles());
  o.middleware = middleware::i18nMiddleware(o.assets, {"en", "pt", "ru", "vi", "zh"});
  o.bind = {VersionAdapter()};
  o.singleInstance.id = "qvx-desktop-app";
  o.singleInstance.args.assign(argv + 1, argv + argc);
  auto shell = webview::New(std::move(o));
  auto end = shell->Run();
  if (!end) {
    std::fputs(Sprintf("cannot open the window: %v\n", end.error()).c_str(), stderr);
    return 1;
  }
  return 0;
}
