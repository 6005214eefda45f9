// The plug-in wire format: frame payloads as a peer sends them, and the
// same bytes through the length-prefixed stream reader. A payload that
// decodes encodes to a payload that decodes to the same frame.
#include <unistd.h>

#include <string>
#include <string_view>

#include "browser_adapter/pkg/plugin/wire.h"
#include "fuzz/driver/driver.h"

namespace tessaro::fuzz {
namespace {

using namespace tessaro::adapter::plugin;

bool SameFrame(const Frame& a, const Frame& b) {
  return a.kind == b.kind && a.id == b.id && a.token == b.token && a.names == b.names && a.plugin == b.plugin &&
         a.method == b.method && a.failed == b.failed && a.errorText == b.errorText && a.value == b.value;
}

void CheckPayload(std::string_view payload) {
  auto frame = DecodeFrame(payload);
  if (!frame) return;
  std::string encoded = EncodeFrame(*frame);
  auto again = DecodeFrame(encoded);
  if (!again) FuzzFail("an encoded frame does not decode: " + again.error().Text());
  if (!SameFrame(*frame, *again)) FuzzFail("a frame changed on a round trip");
  if (EncodeFrame(*again) != encoded) FuzzFail("a frame encodes two ways");
}

}  // namespace

void FuzzOne(std::string_view data) {
  CheckPayload(data);
  // The stream: frames read from a pipe until the bytes end or one is refused.
  int fds[2];
  if (pipe(fds) != 0) return;
  std::string_view rest = data.substr(0, 60000);  // below the pipe's buffer
  [[maybe_unused]] auto n = write(fds[1], rest.data(), rest.size());
  close(fds[1]);
  for (int i = 0; i < 64; ++i) {
    auto payload = ReadFrame(fds[0], SteadyTime::clock::now() + std::chrono::seconds(2));
    if (!payload) break;
    CheckPayload(*payload);
  }
  close(fds[0]);
}

}  // namespace tessaro::fuzz
