#include "launcher/internal/rest/listener.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "common/fd.h"
#include "common/format.h"
#include "launcher/internal/rest/servers_test_support.h"
#include "testing/temp_dir.h"

namespace tessaro::launcher::rest {
namespace {

using namespace std::chrono_literals;

struct Served {
  std::unique_ptr<Listener> listener;
  uint16_t port = 0;
};

Served Serve(std::shared_ptr<Router> router, ListenerOptions o = {}) {
  o.name = "HTTP";
  o.router = std::move(router);
  Served s{std::make_unique<Listener>(o)};
  auto r = s.listener->Listen();
  EXPECT_TRUE(r.has_value()) << r.error().Text();
  s.port = s.listener->Port();
  return s;
}

TEST(Listener, WriteTimeoutCoversTheReplyNotTheHandlersWork) {
  auto router = NewRouter();
  router->GET("/long", [](Exchange& ex) {
    Background().WaitFor(600ms);  // a handler's work that outlasts the write time-out
    ex.JSON(200, R"({"done":true})");
  });
  ListenerOptions o;
  o.writeTimeout = 200ms;
  Served s = Serve(router, o);
  auto reply = testing::HttpDo(s.port, "GET", "/long");
  ASSERT_TRUE(reply.has_value()) << reply.error().Text();
  EXPECT_EQ(reply->body, R"({"done":true})");
}

TEST(Listener, SlowOrSilentPeersAreCutOff) {
  auto router = NewRouter();
  router->POST("/echo", [](Exchange& ex) {
    auto body = ex.Req().ReadBody();
    ex.String(body ? 200 : 400, body ? *body : body.error().Text());
  });
  ListenerOptions o;
  o.firstLineTimeout = 200ms;
  o.readHeaderTimeout = 200ms;
  o.readTimeout = 200ms;
  o.idleTimeout = 300ms;
  Served s = Serve(router, o);
  struct Case {
    std::string name;
    std::string raw;  // sent, then nothing more
  };
  for (const Case& c : std::vector<Case>{
           {"connection that sends nothing", ""},
           {"half a request line", "GET /ec"},
           {"half a request header", "GET /echo HTTP/1.1\r\nHost: x\r\n"},
           {"body that stalls", "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\nabc"},
       }) {
    auto client = testing::HttpClient::Connect(s.port);
    ASSERT_TRUE(client.has_value());
    if (!c.raw.empty()) {
      ASSERT_TRUE(client->WriteRaw(c.raw).has_value());
    }
    EXPECT_TRUE(client->WaitClosed().has_value()) << c.name;
  }
  // A kept-alive connection is closed after its idle time.
  auto client = testing::HttpClient::Connect(s.port);
  ASSERT_TRUE(client.has_value());
  auto reply = client->Do("POST", "/echo", {}, "hello");
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->body, "hello");
  EXPECT_TRUE(client->WaitClosed().has_value());
  EXPECT_TRUE(testing::Eventually([&] { return s.listener->OpenConnections() == 0; }, 10s));
}

TEST(Listener, ConnectionsBeyondTheCapAreRefusedAtOnce) {
  auto router = NewRouter();
  router->GET("/x", [](Exchange& ex) { ex.String(200, "ok"); });
  ListenerOptions o;
  o.maxConnections = 4;
  o.readHeaderTimeout = 60s;  // the stalled peers stay
  Served s = Serve(router, o);
  // Peers that send their request line and stall, each holding a connection.
  std::vector<testing::HttpClient> stalled;
  for (size_t i = 0; i < o.maxConnections; ++i) {
    auto c = testing::HttpClient::Connect(s.port);
    ASSERT_TRUE(c.has_value()) << c.error().Text();
    ASSERT_TRUE(c->WriteRaw("GET /x HTTP/1.1\r\n").has_value());
    stalled.push_back(std::move(*c));
  }
  ASSERT_TRUE(testing::Eventually([&] { return s.listener->OpenConnections() == o.maxConnections; }));

  testing::ClientOptions quick;
  quick.timeout = 5s;
  auto extra = testing::HttpClient::Connect(s.port, quick);
  ASSERT_TRUE(extra.has_value()) << extra.error().Text();
  auto refused = extra->ReadReply();
  ASSERT_TRUE(refused.has_value()) << refused.error().Text();
  EXPECT_EQ(refused->status, 503);
  EXPECT_TRUE(extra->WaitClosed().has_value());
  EXPECT_EQ(s.listener->OpenConnections(), o.maxConnections);

  // A stalled peer that goes frees its place.
  stalled.pop_back();
  ASSERT_TRUE(testing::Eventually([&] { return s.listener->OpenConnections() == o.maxConnections - 1; }));
  auto served = testing::HttpDo(s.port, "GET", "/x");
  ASSERT_TRUE(served.has_value()) << served.error().Text();
  EXPECT_EQ(served->status, 200);
  EXPECT_EQ(ListenerOptions{}.maxConnections, 256u);
}

TEST(Listener, SilentSocketsCannotKeepOutCallersThatSpeak) {
  auto router = NewRouter();
  router->GET("/x", [](Exchange& ex) { ex.String(200, "ok"); });
  Served s = Serve(router);  // the default caps and time limits
  std::vector<common::Fd> silent;
  for (int i = 0; i < 300; ++i) {
    silent.push_back(testfixture::TcpSocket(s.port));
    ASSERT_TRUE(silent.back().Valid()) << i;
  }
  for (int i = 0; i < 5; ++i) {
    auto reply = testing::HttpDo(s.port, "GET", "/x");
    ASSERT_TRUE(reply.has_value()) << reply.error().Text();
    EXPECT_EQ(reply->status, 200) << i;
  }
}

// The threads of this process named name, and how often they went to
// sleep (their voluntary context switches together).
struct Sleeps {
  int threads = 0;
  long count = 0;
};
Sleeps SleepsOf(std::string_view name) {
  Sleeps s;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string threadName;
    if (!std::getline(comm, threadName) || threadName != name) continue;
    ++s.threads;
    std::ifstream status(task.path() / "status");
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with("voluntary_ctxt_switches:")) s.count += std::atol(line.c_str() + 24);
    }
  }
  return s;
}

TEST(Listener, RequestsOnAnOpenConnectionLeaveTheAcceptThreadAsleep) {
  auto router = NewRouter();
  router->GET("/x", [](Exchange& ex) { ex.String(200, "ok"); });
  Served s = Serve(router);
  auto client = testing::HttpClient::Connect(s.port);
  ASSERT_TRUE(client.has_value());
  ASSERT_TRUE(client->Do("GET", "/x").has_value());  // accepted and being served
  const Sleeps before = SleepsOf("http-accept");
  ASSERT_EQ(before.threads, 1);
  constexpr int kRequests = 200;
  for (int i = 0; i < kRequests; ++i) {
    auto reply = client->Do("GET", "/x");
    ASSERT_TRUE(reply.has_value()) << reply.error().Text();
    ASSERT_EQ(reply->status, 200);
  }
  // Woken by every request, it would have slept once per request.
  EXPECT_LT(SleepsOf("http-accept").count - before.count, kRequests / 10);
}

TEST(Listener, MalformedRequestIsAnswered400) {
  auto router = NewRouter();
  Served s = Serve(router);
  auto client = testing::HttpClient::Connect(s.port);
  ASSERT_TRUE(client.has_value());
  ASSERT_TRUE(client->WriteRaw("GET / HTTP/1.1\r\nBad Header\r\n\r\n").has_value());
  auto reply = client->ReadReply();
  ASSERT_TRUE(reply.has_value()) << reply.error().Text();
  EXPECT_EQ(reply->status, 400);
  EXPECT_FALSE(reply->keepAlive);
  EXPECT_TRUE(client->WaitClosed().has_value());
}

class Multipart : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(tmp_.Path().empty());
    root_ = tmp_.Path();
    auto router = NewRouter();
    router->POST("/upload", [this](Exchange& ex) {
      MultipartLimits limits;
      limits.tempRoot = root_;
      if (maxFileBytes_) limits.maxFileBytes = maxFileBytes_;
      auto form = ex.Req().ReadMultipart(limits);
      if (!form) return ex.String(400, form.error().Text());
      std::string out;
      for (const auto& [k, v] : form->values) out += Sprintf("value %s=%s\n", k, v);
      for (const FormFile& f : form->files) {
        if (f.error) {
          out += Sprintf("file %s %s %d not kept: %s\n", f.field, f.filename, f.size, f.error.Text());
          kept_ = f.path.empty() ? "" : f.path.string();
          continue;
        }
        struct stat st {
        }, dir{};
        ::stat(f.path.c_str(), &st);
        ::stat(form->folder.c_str(), &dir);
        std::ifstream in(f.path, std::ios::binary);
        std::string content((std::istreambuf_iterator<char>(in)), {});
        out += Sprintf("file %s %s %d %o %o %t\n", f.field, f.filename, f.size, st.st_mode & 0777, dir.st_mode & 0777,
                       content == expected_);
      }
      folder_ = form->folder;
      if (!folder_.empty()) {
        for (const auto& e : std::filesystem::directory_iterator(folder_)) leftInFolder_.push_back(e.path());
      }
      ex.String(200, out);
    });
    served_ = Serve(router);
  }

  static std::string Body(const std::string& boundary, const std::vector<std::string>& parts) {
    std::string body = "preamble\r\n";
    for (const std::string& p : parts) body += "--" + boundary + "\r\n" + p + "\r\n";
    return body + "--" + boundary + "--\r\n";
  }

  tessaro::testing::TempDir tmp_;  // outlives the server
  Served served_;
  std::filesystem::path root_;
  std::string expected_;
  std::filesystem::path folder_;
  std::string kept_;                                 // the path of a part not kept, when it names one
  std::vector<std::filesystem::path> leftInFolder_;  // the form's folder as the handler saw it
  uint64_t maxFileBytes_ = 0;                        // 0: the default
};

TEST_F(Multipart, FilesAreStreamedToAPrivateFolderThatGoesWithTheRequest) {
  // Larger than any read chunk, with bytes that look like a boundary start.
  for (size_t i = 0; expected_.size() < (3 << 20); ++i) expected_ += Sprintf("line %d \r\n--bound\r\n", i);
  std::string boundary = "bound-XYZ";
  std::string body =
      Body(boundary, {
                         "Content-Disposition: form-data; name=\"workspace\"\r\n\r\nws-1",
                         "Content-Disposition: form-data; name=\"archive\"; filename=\"../../etc/x.zip\"\r\n"
                         "Content-Type: application/zip\r\n\r\n" +
                             expected_,
                     });
  auto reply = testing::HttpDo(served_.port, "POST", "/upload",
                               {{"Content-Type", "multipart/form-data; boundary=\"" + boundary + "\""}}, {}, body);
  ASSERT_TRUE(reply.has_value()) << reply.error().Text();
  EXPECT_EQ(reply->status, 200) << reply->body;
  EXPECT_EQ(reply->body, Sprintf("value workspace=ws-1\nfile archive x.zip %d 600 700 true\n", expected_.size()));
  EXPECT_FALSE(folder_.empty());
  EXPECT_FALSE(std::filesystem::exists(folder_)) << "removed with the request";
}

TEST_F(Multipart, BadBodiesAreRefusedAndLeaveNothing) {
  expected_ = "abc";
  struct Case {
    std::string name, contentType, body;
  };
  for (const Case& c : std::vector<Case>{
           {"not multipart", "application/json", "{}"},
           {"no boundary", "multipart/form-data", "--x--\r\n"},
           {"cut short", "multipart/form-data; boundary=b",
            "--b\r\nContent-Disposition: form-data; name=\"f\"; filename=\"a\"\r\n\r\nabc"},
           {"no boundary in body", "multipart/form-data; boundary=b", "just text"},
       }) {
    folder_.clear();
    auto reply = testing::HttpDo(served_.port, "POST", "/upload", {{"Content-Type", c.contentType}}, {}, c.body);
    ASSERT_TRUE(reply.has_value()) << c.name;
    EXPECT_EQ(reply->status, 400) << c.name << ": " << reply->body;
    EXPECT_TRUE(std::filesystem::is_empty(root_)) << c.name;
  }
}

// A part over its limit is counted, not kept, and the form around it is
// read whole: the handler can answer for that part, after its other checks.
TEST_F(Multipart, AFilePartLargerThanItsLimitIsCountedNotKept) {
  maxFileBytes_ = 1 << 20;
  EXPECT_GT(MultipartLimits{}.maxFileBytes, 0u);
  for (size_t size : {size_t{1} << 20, (size_t{1} << 20) + 1, size_t{3} << 20}) {
    SCOPED_TRACE(size);
    expected_ = std::string(size, 'z');
    folder_.clear();
    kept_.clear();
    leftInFolder_.clear();
    std::string body = Body(
        "b", {"Content-Disposition: form-data; name=\"archive\"; filename=\"big.zip\"\r\n\r\n" + expected_,
              "Content-Disposition: form-data; name=\"after\"\r\n\r\nread",
              "Content-Disposition: form-data; name=\"small\"; filename=\"s.txt\"\r\n\r\n" + expected_.substr(0, 9)});
    auto reply = testing::HttpDo(served_.port, "POST", "/upload", {{"Content-Type", "multipart/form-data; boundary=b"}},
                                 {}, body);
    ASSERT_TRUE(reply.has_value()) << reply.error().Text();
    EXPECT_EQ(reply->status, 200) << reply->body;
    if (size <= maxFileBytes_) {
      EXPECT_EQ(
          reply->body,
          Sprintf("value after=read\nfile archive big.zip %d 600 700 true\nfile small s.txt 9 600 700 false\n", size));
      continue;
    }
    EXPECT_EQ(reply->body,
              Sprintf("value after=read\nfile archive big.zip %d not kept: multipart file \"big.zip\" is larger "
                      "than 1048576 bytes\nfile small s.txt 9 600 700 false\n",
                      size));
    EXPECT_EQ(kept_, "");
    EXPECT_EQ(leftInFolder_.size(), 1u) << "only the small part's file";
    EXPECT_TRUE(std::filesystem::is_empty(root_));
  }
}

// Without a folder to write to, file parts keep their errors and the rest
// of the form is still read.
TEST_F(Multipart, AFolderThatCannotBeMadeFailsTheFilePartsAlone) {
  tessaro::testing::WriteFile(tmp_.Join("plain"), "a file, no folder");
  root_ = tmp_.Join("plain/sub");
  std::string body = Body("b", {"Content-Disposition: form-data; name=\"f\"; filename=\"a.zip\"\r\n\r\nabc",
                                "Content-Disposition: form-data; name=\"g\"; filename=\"b.zip\"\r\n\r\nde",
                                "Content-Disposition: form-data; name=\"flag\"\r\n\r\ntrue"});
  auto reply =
      testing::HttpDo(served_.port, "POST", "/upload", {{"Content-Type", "multipart/form-data; boundary=b"}}, {}, body);
  ASSERT_TRUE(reply.has_value()) << reply.error().Text();
  EXPECT_EQ(reply->status, 200) << reply->body;
  EXPECT_EQ(reply->body,
            "value flag=true\nfile f a.zip 3 not kept: create upload folder: not a directory\n"
            "file g b.zip 2 not kept: create upload folder: not a directory\n");
}

TEST_F(Multipart, ExpectContinueIsAnsweredWhenTheBodyIsRead) {
  std::string boundary = "b";
  expected_ = "payload";
  std::string body = Body(boundary, {"Content-Disposition: form-data; name=\"f\"; filename=\"p.bin\"\r\n\r\npayload"});
  auto client = testing::HttpClient::Connect(served_.port);
  ASSERT_TRUE(client.has_value());
  ASSERT_TRUE(
      client
          ->WriteRaw(Sprintf("POST /upload HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; boundary=b\r\n"
                             "Expect: 100-continue\r\nContent-Length: %d\r\n\r\n",
                             body.size()))
          .has_value());
  auto interim = client->ReadReply();
  ASSERT_TRUE(interim.has_value()) << interim.error().Text();
  EXPECT_EQ(interim->status, 100);
  ASSERT_TRUE(client->WriteRaw(body).has_value());
  auto reply = client->ReadReply();
  ASSERT_TRUE(reply.has_value()) << reply.error().Text();
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->body, "file f p.bin 7 600 700 true\n");
}

}  // namespace
}  // namespace tessaro::launcher::rest
