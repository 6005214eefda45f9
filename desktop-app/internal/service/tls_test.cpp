/*
 * Checks when the certificate and key are read from files, what is printed, and what a failed read
 * leaves behind. Inject makes one call and gathers its error, both texts and the captured output,
 * which the table test and the failure scenario then compare. That scenario needs a logger of its
 * own and so runs in a death test, telling its result by exit code and standard error.
 */
#include "desktop-app/internal/service/tls.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "common/logger.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"

namespace tessaro::desktop::service {
namespace {

using tessaro::testing::TempDir;
using tessaro::testing::WriteFile;

struct Injected {
  Error err;
  std::string cert, key, out;
};

// Both texts are moved into the result first and passed on by reference from there, so r.cert and
// r.key show what the call left in them.
Injected Inject(std::string_view version, std::string cert, std::string key, const std::string& dir) {
  Injected r{{}, std::move(cert), std::move(key), ""};
  ::testing::internal::CaptureStdout();
  r.err = InjectCertificate(version, r.cert, r.key, dir);
  r.out = ::testing::internal::GetCapturedStdout();
  return r;
}

// The files exist for every row, so an unchanged text means they were passed over, not that they
// were missing. The row "Development" shows that case counts.
TEST(InjectCertificate, OnlyADevelopmentBuildWithoutTextsReadsTheFiles) {
  TempDir dir;
  WriteFile(dir.Join("tls_cert.pem"), "Y2VydA==\n");
  WriteFile(dir.Join("tls_key.pem"), "a2V5");
  struct Case {
    std::string version, cert, key;
    std::string wantCert, wantKey, wantOut;
  } cases[] = {
      {"12.18.0", "", "", "", "", ""},
      {"development", "built-in", "built-in-key", "built-in", "built-in-key", ""},
      {"development", "built-in", "", "built-in", "", ""},  // one text is enough to skip the files
      {"Development", "", "", "", "", ""},
      {"development", "", "", "Y2VydA==\n", "a2V5", "start reading local certificate\n"},  // read unchanged
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version + " " + c.cert + " " + c.key);
    Injected r = Inject(c.version, c.cert, c.key, dir.Path());
    EXPECT_EQ(r.err, nullptr);
    EXPECT_EQ(r.cert, c.wantCert);
    EXPECT_EQ(r.key, c.wantKey);
    EXPECT_EQ(r.out, c.wantOut);
  }
}

// The desktop log writes to the process-wide logger, made once per process:
// the scenario runs in a child of its own and reports what went wrong.
void MissingFilesScenario() {
  auto captured = std::make_shared<tessaro::testing::CaptureWriter>();
  common::GetOrCreateLoggerFromConfig(false, false, false, "console", "debug", captured);
  // One folder is empty, the other lacks the key alone; the second proves that a certificate
  // already found is not stored without its key.
  TempDir none, keyless;
  WriteFile(keyless.Join("tls_cert.pem"), "Y2VydA==");
  std::string problems;
  for (const TempDir* dir : {&none, &keyless}) {
    // Each round must log exactly one line, so the line of the round before has to go.
    captured->Clear();
    Injected r = Inject("development", "", "", dir->Path());
    std::string missing = dir == &none ? "tls_cert.pem" : "tls_key.pem";
    std::string want = "open " + dir->Join(missing) + ": no such file or directory";
    if (!r.err || r.err.Text() != want) problems += "error: " + r.err.Text() + "\n";
    if (!r.cert.empty() || !r.key.empty()) problems += "a text was stored\n";
    if (r.out != "start reading local certificate\n") problems += "stdout: " + r.out + "\n";
    auto lines = captured->Lines();
    // The size is tested first, which keeps lines[0] from being read when nothing was logged.
    if (lines.size() != 1 || lines[0].find("\terror\t") == std::string::npos ||
        !lines[0].ends_with("\tError generating local certificate: " + want)) {
      problems += "log: " + captured->Text() + "\n";
    }
  }
  // _Exit runs no destructors, so the two folders are removed by hand.
  std::error_code ec;
  std::filesystem::remove_all(none.Path(), ec);
  std::filesystem::remove_all(keyless.Path(), ec);
  std::fputs(problems.c_str(), stderr);
  std::_Exit(problems.empty() ? 0 : 2);
}

TEST(InjectCertificate, MissingFilesAreLoggedReturnedAndStoreNothing) {
  // This style runs the test binary anew for the child, which thus starts without a logger made by
  // an earlier test.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The pattern asks for empty standard error, so a reported problem fails the test and is shown
  // in its message.
  EXPECT_EXIT(MissingFilesScenario(), ::testing::ExitedWithCode(0), "^$");
}

TEST(InjectCertificate, TheBuildsDevelopmentFolderHoldsThePair) {
  ASSERT_FALSE(launcher::DevelopmentTLSDir().empty());
  std::string cert, key;
  ASSERT_EQ(readTLSKeyPair(cert, key), nullptr);
  EXPECT_THAT(cert, ::testing::StartsWith("LS0tLS1CRUdJTiBDRVJUSUZJQ0FURS0tLS0t"));  // base64 of the PEM armour
  EXPECT_FALSE(key.empty());
}

}  // namespace
}  // namespace tessaro::desktop::service
