/*
 * Moves bytes to and from presigned URLs over one HTTP doer shared by the whole process. Both
 * transfer methods fetch it from TransferDoer, which builds it on first use under doerMu, and
 * stream through a sink whose callbacks write into the method's locals: onHead notes the status,
 * write collects body bytes. Once DoStream returns, the status and the result together pick one of
 * the two exported errors, while the cause goes to the log. RedactQueryValues masks the URL's
 * query values in a reply body before it is logged.
 */
#include "launcher/internal/browser/storage/transfer.h"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include "launcher/internal/log/log.h"
#include "utils/digest.h"

namespace tessaro::launcher::storage {

namespace http = common::http;

const Error ErrTransferHTTPClient = NewError("http http client error");
const Error ErrReadProfileData = NewError("read profile data error");

Result<std::shared_ptr<http::HttpRequestDoer>> NewTransferDoer(const TransferSettings& settings) {
  return http::NewHttpClient({
      .connectTimeout = settings.connectTimeout,
      .stallTimeout = settings.stallTimeout,
      .proxyMode = http::ProxyMode::kEnvironment,
      .followRedirects = true,
  });
}

namespace {

std::mutex doerMu;
std::shared_ptr<http::HttpRequestDoer> doer;  // guarded by doerMu

// Ends a download at a head that is not 200: its body is not wanted.
const Error errNotOK = NewError("reply is not 200");

// Reserving more than this up front waits for the bytes to prove it.
constexpr uint64_t kMaxReserve = 64ull << 20;

// Gives only a hint for reserve: 0 when the header is missing or a non-digit is met, as in "12a".
// The cap is tested after each digit, so n never grows far enough to overflow, however long the
// number is.
uint64_t ContentLength(const http::Response& head) {
  const std::string* v = head.Header("Content-Length");
  if (!v) return 0;
  uint64_t n = 0;
  for (char c : *v) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + static_cast<uint64_t>(c - '0');
    if (n > kMaxReserve) return kMaxReserve;
  }
  return n;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%2B" gives 2 * 16 + 11 = 43, a plus sign, while a bare '+' becomes a space. A '%' without two
// hex digits after it, as in "%4" or "%zz", is kept as it stands.
std::string PercentDecode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && HexValue(s[i + 1]) >= 0 && HexValue(s[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2]));
      i += 2;
    } else {
      out += s[i] == '+' ? ' ' : s[i];
    }
  }
  return out;
}

}  // namespace

// For a query of "sig=a%2Fb" both "a%2Fb" and "a/b" are masked, since a reply may quote either
// form. A fragment after '#' is not part of the query, and a pair without '=' has no value to
// hide.
std::string RedactQueryValues(std::string text, std::string_view url) {
  size_t q = url.find('?');
  if (q == std::string_view::npos) return text;
  std::string_view query = url.substr(q + 1);
  query = query.substr(0, query.find('#'));
  std::vector<std::string> secrets;
  while (!query.empty()) {
    std::string_view pair = query.substr(0, query.find('&'));
    // The min covers the last pair, which has no '&' after it to remove.
    query.remove_prefix(std::min(query.size(), pair.size() + 1));
    size_t eq = pair.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view value = pair.substr(eq + 1);
    // An empty string is found at every position, so the replace loop below would never end.
    if (value.empty()) continue;
    secrets.emplace_back(value);
    if (std::string decoded = PercentDecode(value); decoded != value) secrets.push_back(std::move(decoded));
  }
  // Longest first, so that a value inside another is not left half shown.
  std::sort(secrets.begin(), secrets.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
  for (const std::string& s : secrets) {
    // The search resumes after the three stars, so a value of "*" does not match its own
    // replacement for ever.
    for (size_t at = text.find(s); at != std::string::npos; at = text.find(s, at + 3))
      text.replace(at, s.size(), "***");
  }
  return text;
}

namespace {

class s3clientImpl final : public s3client {
 public:
  // The status noted in onHead outlives a failed DoStream, and that tells the failures apart. A
  // 404 stops at the head with errNotOK and is reported by its status; a 200 that then fails is a
  // read error; a status still 0 means no head arrived.
  Result<std::string> downloadData(const Ctx& ctx, std::string_view url) override {
    http::Request req{.method = "GET", .url = std::string(url)};
    int status = 0;
    std::string body;
    http::ResponseSink sink{
        .onHead = [&](const http::Response& head) -> Result<void> {
          status = head.status;
          if (status != 200) return Fail(errNotOK);
          body.reserve(ContentLength(head));
          return {};
        },
        .write = [&](std::string_view chunk) -> Result<void> {
          body.append(chunk);
          return {};
        },
    };
    auto resp = TransferDoer()->DoStream(ctx, req, sink);
    if (resp) status = resp->status;
    if (status == 200 && !resp) {
      log::Log().Errorf("error reading profile data: %s", resp.error());
      return Fail(ErrReadProfileData);
    }
    if (status != 0 && status != 200) {
      log::Log().Errorf("error downloading profile data status: %d", status);
      return Fail(ErrTransferHTTPClient);
    }
    if (!resp) {
      log::Log().Errorf("error downloading profile data %s", resp.error());
      return Fail(ErrTransferHTTPClient);
    }
    return body;
  }

  Error uploadData(const Ctx& ctx, std::string_view url, std::string_view bytes) override {
    auto md5 = utils::ContentMD5(bytes);
    if (!md5) {
      log::Log().Errorf("error creating request %s", md5.error());
      return ErrTransferHTTPClient;
    }
    http::Request req{.method = "PUT",
                      .url = std::string(url),
                      .headers = {{"Content-MD5", std::move(*md5)}},
                      .bodySource = http::BodyFromView(bytes)};
    int status = 0;
    std::string body;  // kept only for a reply that is not 200, to be logged
    // Unlike the download, onHead lets a reply other than 200 go on, so that write can gather its
    // body for the log.
    http::ResponseSink sink{
        .onHead = [&](const http::Response& head) -> Result<void> {
          status = head.status;
          return {};
        },
        .write = [&](std::string_view chunk) -> Result<void> {
          if (status != 200) body.append(chunk);
          return {};
        },
    };
    auto resp = TransferDoer()->DoStream(ctx, req, sink);
    if (!resp) {
      const Error& err = resp.error();
      if (Is(err, http::ErrInvalidRequest) || Is(err, http::ErrInvalidHeader)) {
        log::Log().Errorf("error creating request %s", err);
      } else {
        log::Log().Errorf("error sending profile data request %s", err);
      }
      return ErrTransferHTTPClient;
    }
    if (resp->status != 200) {
      log::Log().Errorf("error uploading profile data status: %d, response body: %s", resp->status,
                        RedactQueryValues(std::move(body), url));
      return ErrTransferHTTPClient;
    }
    return {};
  }
};

}  // namespace

// Creation happens under the lock, so callers racing on first use get the same doer. The returned
// shared_ptr keeps it alive for a running transfer even after SetTransferDoer swaps it.
std::shared_ptr<http::HttpRequestDoer> TransferDoer() {
  std::lock_guard lock(doerMu);
  if (!doer) {
    auto made = NewTransferDoer();
    if (!made) log::Log().Fatalf("can't create the transfer http client: %v", made.error());
    doer = std::move(*made);
  }
  return doer;
}

// Passing null is allowed: the next TransferDoer call then makes a default one.
std::shared_ptr<http::HttpRequestDoer> SetTransferDoer(std::shared_ptr<http::HttpRequestDoer> next) {
  std::lock_guard lock(doerMu);
  return std::exchange(doer, std::move(next));
}

std::shared_ptr<s3client> NewS3Client() {
  static const auto client = std::make_shared<s3clientImpl>();
  return client;
}

}  // namespace tessaro::launcher::storage
