// Transfers to presigned URLs: the storage package's one HTTP doer, which
// every presigned GET and PUT of profile data, workspace objects and log
// files goes through, and the transfer client of profile data, s3client.
//
//   SetTransferDoer(*NewTransferDoer(settings));   // once, at start-up (optional)
//   auto s3 = NewS3Client();
//   Result<std::string> bytes = s3->downloadData(ctx, url);
//   Error err = s3->uploadData(ctx, url, bytes);    // with Content-MD5
//
// A presigned URL is its own authorisation: a transfer sends only the URL,
// the body's framing and, on a PUT, "Content-MD5" (utils/digest.h); never a
// cloud header. Its query is a signature and never reaches a log: log lines
// print the doer's errors, whose URLs are already cut (http::RedactURL).
//
// The client moves one file per call and never retries; callers decide how
// often to try and how long to wait. A transfer ends when its Ctx ends, when
// connecting takes longer than connectTimeout or when no byte moves for
// stallTimeout; there is no overall limit, so large files are not cut.
// Everything here is safe from any number of threads at once.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "common/ctx.h"
#include "common/error.h"
#include "common/http/client.h"

namespace tessaro::launcher::storage {

// The request could not be built or sent, or the reply was not 200.
extern const Error ErrTransferHTTPClient;  // "http http client error"
// A 200 reply's body could not be read to its end.
extern const Error ErrReadProfileData;  // "read profile data error"

// The limits of the transfer doer.
struct TransferSettings {
  // Setting up a connection (TCP, proxy, TLS).
  std::chrono::milliseconds connectTimeout{std::chrono::seconds(30)};
  // No byte moved either way for this long (waiting for the reply included).
  std::chrono::milliseconds stallTimeout{std::chrono::seconds(60)};
};

// A doer for presigned transfers: proxy from the environment, redirects
// followed, the two limits above and no overall timeout.
Result<std::shared_ptr<common::http::HttpRequestDoer>> NewTransferDoer(const TransferSettings& settings = {});

// The doer every presigned transfer uses: the one last set, else one made
// with the default settings on first use.
std::shared_ptr<common::http::HttpRequestDoer> TransferDoer();
// Replaces it (the composition root with its settings, tests with their
// own); transfers already running keep the doer they started with. Returns
// the one replaced (null when none was made yet).
std::shared_ptr<common::http::HttpRequestDoer> SetTransferDoer(std::shared_ptr<common::http::HttpRequestDoer> doer);

// text with every value of url's query (as sent and decoded) replaced by
// "***": a storage server may quote the signature in the body of an error
// reply, which is logged.
std::string RedactQueryValues(std::string text, std::string_view url);

// The transfer client of profile data. Methods in slot order.
class s3client {
 public:
  virtual ~s3client() = default;
  // The whole body of a 200 reply to a GET of url (redirects followed).
  // ErrReadProfileData when a 200 reply breaks off after its head reached
  // us (with its first body bytes); ErrTransferHTTPClient for every other
  // failure or status. The cause is only logged.
  virtual Result<std::string> downloadData(const Ctx& ctx, std::string_view url) = 0;
  // PUTs bytes to url with their Content-MD5, sent from the caller's buffer
  // without a copy (it must live until the call returns). Success only for a
  // 200 reply; any other status (201, 204 too) logs the reply body and gives
  // ErrTransferHTTPClient, as every failure does.
  virtual Error uploadData(const Ctx& ctx, std::string_view url, std::string_view bytes) = 0;
};

// The client has no state of its own: one value serves every caller.
std::shared_ptr<s3client> NewS3Client();

}  // namespace tessaro::launcher::storage
