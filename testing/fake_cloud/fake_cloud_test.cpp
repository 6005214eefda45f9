/*
 * Drives a FakeCloud over loopback and checks both what it records of the requests and what it
 * sends back. Each test gets a fresh cloud and client from the fixture, scripts routes with On,
 * then sends traffic as raw bytes where the exact wire form matters, or through the real HTTP
 * client where status and body are enough. A raw exchange lasts until the server closes the
 * connection, so its last request asks for a close or relies on the server to end it.
 */
#include "testing/fake_cloud/fake_cloud.h"

#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <fstream>
#include <thread>

#include "common/http/client.h"
#include "testing/temp_dir.h"

namespace tessaro::testing {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
using asio::ip::tcp;

// Sends bytes on a fresh connection and returns all that comes back until
// the server closes it.
std::string Exchange(uint16_t port, const std::string& bytes) {
  asio::io_context ioc;
  tcp::socket s(ioc);
  boost::system::error_code ec;
  s.connect({asio::ip::make_address_v4("127.0.0.1"), port}, ec);
  // A failed connect yields text, so StopEndsStalledConnections, which expects an empty string,
  // cannot take it for a connection closed without an answer.
  if (ec) return "connect: " + ec.message();
  asio::write(s, asio::buffer(bytes), ec);
  std::string out;
  char buf[4096];
  // End of stream arrives as an error with n at 0, which ends the loop after the bytes already
  // read were appended. A failed write skips the loop and gives an empty result.
  while (!ec) {
    size_t n = s.read_some(asio::buffer(buf), ec);
    out.append(buf, n);
  }
  return out;
}

class FakeCloudTest : public ::testing::Test {
 protected:
  // A failed ASSERT here keeps the test body from running, so the tests can use doer without
  // checking it.
  void SetUp() override {
    auto started = cloud.Start();
    ASSERT_TRUE(started) << started.error().Text();
    // The client is given the cloud's own certificate as an extra CA, which the HTTPS request in
    // AnswersAsScripted needs to pass verification.
    auto c = common::http::NewHttpClient({.extraCaPem = cloud.CertificatePEM()});
    ASSERT_TRUE(c) << c.error().Text();
    doer = *c;
  }

  // Status and body of a GET through the real client.
  std::pair<int, std::string> Get(const std::string& path, const std::string& method = "GET") {
    auto resp = doer->Do(Background(), {.method = method, .url = cloud.URL() + path});
    // A transport failure becomes status -1 with the error text as body, so it shows up in a
    // failed comparison and cannot match a real HTTP status.
    if (!resp) return {-1, resp.error().Text()};
    return {resp->status, resp->body};
  }

  FakeCloud cloud;
  std::shared_ptr<common::http::HttpRequestDoer> doer;
};

TEST_F(FakeCloudTest, RecordsRequestsByteForByte) {
  cloud.On("POST", "/api/v1/x%2Fy").Reply(Text(200, "first"));
  // Mixed header case, a repeated name, an empty value, an escaped slash and a chunked body are
  // details that a parser could normalise away. The chunks of 5 and 6 bytes decode to the 11 bytes
  // of "hello world", while raw must keep the chunk framing.
  const std::string first =
      "POST /api/v1/x%2Fy?b=2&a=1 HTTP/1.1\r\n"
      "Host: 127.0.0.1\r\n"
      "x-lower: v\r\n"
      "X-Dup: 1\r\n"
      "X-DUP: 2\r\n"
      "X-Empty:\r\n"
      "Transfer-Encoding: chunked\r\n"
      "\r\n"
      "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n";
  // Both requests are written at once on one connection; the close on this one lets Exchange
  // return.
  const std::string second = "GET /second HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n";
  std::string answers = Exchange(cloud.Port(), first + second);

  auto got = cloud.Requests();
  ASSERT_EQ(got.size(), 2u) << answers;
  const RecordedRequest& r = got[0];
  EXPECT_EQ(r.raw, first);
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "/api/v1/x%2Fy?b=2&a=1");
  EXPECT_EQ(r.Path(), "/api/v1/x%2Fy");
  EXPECT_EQ(r.Query(), "b=2&a=1");
  Headers want = {{"Host", "127.0.0.1"}, {"x-lower", "v"}, {"X-Dup", "1"},
                  {"X-DUP", "2"},        {"X-Empty", ""},  {"Transfer-Encoding", "chunked"}};
  EXPECT_EQ(r.headers, want);
  EXPECT_EQ(r.body, "hello world");
  // The head includes the blank line, hence the 4 added to step past "\r\n\r\n".
  EXPECT_EQ(r.Head(), first.substr(0, first.find("\r\n\r\n") + 4));
  EXPECT_FALSE(r.tls);
  EXPECT_EQ(got[1].raw, second);
  EXPECT_EQ(got[1].connection, r.connection);
  EXPECT_LT(r.seq, got[1].seq);

  // Both answers came back on the one connection, the second not routed.
  EXPECT_TRUE(
      answers.starts_with("HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\n"
                          "Content-Length: 5\r\n\r\nfirst"))
      << answers;
  EXPECT_NE(answers.find("HTTP/1.1 404 Not Found\r\n"), std::string::npos) << answers;
  EXPECT_NE(answers.find("no route for GET /second"), std::string::npos) << answers;
}

TEST_F(FakeCloudTest, ScriptedAnswersGoInOrder) {
  // Four calls use up the two failures and then get the standing reply twice. Hits counts the
  // failures too, and 4 hits for 4 calls also show that the client does not retry a 503 by itself.
  Route& flaky = cloud.On("PUT", "/upload").FailTimes(2, Status(503)).Reply(Json(200, "{}"));
  cloud.On("GET", "/seq").Once(Text(200, "one")).Once(Text(200, "two")).Reply(Text(200, "rest"));
  int calls = 0;
  // The handler holds calls by reference while cloud outlives the test body, so /count must not be
  // requested after the body ends.
  cloud.On("GET", "/count").Handle([&](const RecordedRequest&) { return Text(200, std::to_string(++calls)); });

  std::vector<int> statuses;
  for (int i = 0; i < 4; ++i) statuses.push_back(Get("/upload", "PUT").first);
  EXPECT_EQ(statuses, (std::vector<int>{503, 503, 200, 200}));
  EXPECT_EQ(flaky.Hits(), 4u);

  EXPECT_EQ(Get("/seq").second, "one");
  EXPECT_EQ(Get("/seq").second, "two");
  EXPECT_EQ(Get("/seq").second, "rest");
  EXPECT_EQ(Get("/seq").second, "rest");

  EXPECT_EQ(Get("/count").second, "1");
  EXPECT_EQ(Get("/count").second, "2");
}

TEST_F(FakeCloudTest, RoutesMatchPatternsAndTheLastAddedWins) {
  // {id} has to match a non-empty segment, so "/profile//meta" finds no route, and the query
  // string plays no part in matching.
  cloud.On("GET", "/profile/{id}/meta").Handle([](const RecordedRequest& r) { return Text(200, r.params.at("id")); });
  // The method "*" accepts DELETE here, and the path "*" takes the whole rest, slashes included:
  // "/files/a/b/c.txt" gives "a/b/c.txt".
  cloud.On("*", "/files/*").Handle([](const RecordedRequest& r) {
    return Text(200, r.method + " " + r.params.at("*"));
  });
  cloud.On("GET", "/v").Reply(Text(200, "old"));
  cloud.On("GET", "/v").Reply(Text(200, "new"));

  struct Case {
    std::string method, path;
    int status;
    std::string body;
  } cases[] = {
      {"GET", "/profile/abc/meta", 200, "abc"},
      {"GET", "/profile/abc/meta?x=1", 200, "abc"},
      {"GET", "/profile//meta", 404, "no route for GET /profile//meta\n"},
      {"GET", "/profile/abc/meta/more", 404, "no route for GET /profile/abc/meta/more\n"},
      {"POST", "/profile/abc/meta", 404, "no route for POST /profile/abc/meta\n"},
      {"DELETE", "/files/a/b/c.txt", 200, "DELETE a/b/c.txt"},
      {"GET", "/v", 200, "new"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    auto [status, body] = Get(c.path, c.method);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(body, c.body);
  }
}

TEST_F(FakeCloudTest, AnswersAsScripted) {
  Answer chunked = Text(200, "abcdefghij");
  chunked.chunked = true;
  // Ten bytes in chunks of 4 go out as 4, 4 and 2, followed by the closing zero chunk.
  chunked.chunkSize = 4;
  cloud.On("GET", "/chunked").Reply(chunked);
  cloud.On("GET", "/raw").Reply(Answer{.raw = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi"});
  cloud.On("GET", "/moved").Reply(Redirect(302, "/elsewhere"));
  cloud.On("GET", "/text").Reply(Text(500, "upstream exploded, not JSON"));
  TempDir dir;
  // The stream is a temporary, so it is flushed and closed at the end of this statement and the 3
  // MiB file is complete before the route serves it.
  std::ofstream(dir.Join("body"), std::ios::binary) << std::string(3 << 20, 'f');
  Answer file = Status(200);
  file.body_file = dir.Join("body");
  cloud.On("GET", "/file").Reply(file);

  EXPECT_EQ(Exchange(cloud.Port(), "GET /chunked HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"),
            "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nTransfer-Encoding: chunked\r\n"
            "Connection: close\r\n\r\n4\r\nabcd\r\n4\r\nefgh\r\n2\r\nij\r\n0\r\n\r\n");
  // The request does not ask for a close, so Exchange returning shows that the server ends the
  // connection after a raw answer.
  EXPECT_EQ(Exchange(cloud.Port(), "GET /raw HTTP/1.1\r\nHost: x\r\n\r\n"),
            "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi");
  EXPECT_EQ(Exchange(cloud.Port(), "GET /moved HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"),
            "HTTP/1.1 302 Found\r\nLocation: /elsewhere\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  // An error status still counts as a response: Get reports 500 and the body, not -1.
  EXPECT_EQ(Get("/text"), std::make_pair(500, std::string("upstream exploded, not JSON")));
  EXPECT_EQ(Get("/chunked"), std::make_pair(200, std::string("abcdefghij")));
  EXPECT_EQ(Get("/file"), std::make_pair(200, std::string(3 << 20, 'f')));

  // The same routes over TLS.
  auto resp = doer->Do(Background(), {.url = cloud.HttpsURL() + "/chunked"});
  ASSERT_TRUE(resp) << resp.error().Text();
  EXPECT_EQ(resp->body, "abcdefghij");
  EXPECT_TRUE(cloud.Requests().back().tls);
}

TEST_F(FakeCloudTest, DelaysHoldTheAnswer) {
  Answer slow = Text(200, "late");
  slow.delay = 150ms;
  cloud.On("GET", "/slow").Reply(slow);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Get("/slow").second, "late");
  // Only the lower bound is checked, so a slow machine cannot fail the test.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 150ms);
}

TEST_F(FakeCloudTest, InterimContinueForExpect) {
  cloud.On("POST", "/e").Handle([](const RecordedRequest& r) { return Text(200, r.body); });
  asio::io_context ioc;
  tcp::socket s(ioc);
  s.connect({asio::ip::make_address_v4("127.0.0.1"), cloud.Port()});
  // Exchange would send everything up front, so this test drives the socket itself and holds back
  // the 3 body bytes it has announced.
  asio::write(s, asio::buffer(std::string("POST /e HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 3\r\n"
                                          "Connection: close\r\n\r\n")));
  // The body goes only after the interim answer.
  std::string interim;
  asio::read_until(s, asio::dynamic_buffer(interim), "\r\n\r\n");
  // read_until may read past the delimiter, so comparing the whole buffer also catches bytes sent
  // too early.
  EXPECT_EQ(interim, "HTTP/1.1 100 Continue\r\n\r\n");
  asio::write(s, asio::buffer(std::string("abc")));
  std::string rest;
  boost::system::error_code ec;
  // Reads until the server closes; passing ec keeps the expected end of stream from throwing.
  asio::read(s, asio::dynamic_buffer(rest), ec);
  EXPECT_TRUE(rest.starts_with("HTTP/1.1 200 OK\r\n")) << rest;
  EXPECT_TRUE(rest.ends_with("\r\n\r\nabc")) << rest;
}

TEST_F(FakeCloudTest, StopEndsStalledConnections) {
  cloud.On("GET", "/stall").Reply(Stall());
  std::string out = "unset";
  std::thread client([&] { out = Exchange(cloud.Port(), "GET /stall HTTP/1.1\r\nHost: x\r\n\r\n"); });
  // Waiting for the recorded request makes sure Stop meets a connection that is already stalled,
  // and the unanswered request then keeps WaitIdle from succeeding.
  ASSERT_TRUE(cloud.WaitForRequests(1, 5s));
  EXPECT_FALSE(cloud.WaitIdle(50ms));
  const auto start = std::chrono::steady_clock::now();
  // Stop must come before join, because the client thread blocks until its connection is closed.
  // out is read only after the join, so the threads do not race on it.
  cloud.Stop();
  client.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  EXPECT_EQ(out, "");
}

}  // namespace
}  // namespace tessaro::testing
