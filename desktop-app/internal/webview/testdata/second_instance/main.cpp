// A second start of a window under a single-instance id, for the tests:
//   webview_second_instance <folder> <id> [arguments...]
// Exits 0 when a running instance took the arguments, 3 when it found none
// and ran a window itself, 1 on an error.
#include <cstdio>
#include <string>
#include <vector>

#include "desktop-app/internal/webview/webview.h"

int main(int argc, char** argv) {
  using namespace tessaro::desktop::webview;
  if (argc < 3) {
    std::fputs("usage: webview_second_instance <folder> <id> [arguments...]\n", stderr);
    return 1;
  }
  Options o;
  o.singleInstance.folder = argv[1];
  o.singleInstance.id = argv[2];
  o.singleInstance.args = std::vector<std::string>(argv + 3, argv + argc);
  auto end = New(std::move(o))->Run();
  if (!end) {
    std::fprintf(stderr, "%s\n", end.error().Text().c_str());
    return 1;
  }
  return *end == RunEnd::HandedOver ? 0 : 3;
}
