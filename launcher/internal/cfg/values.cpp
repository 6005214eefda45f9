/*
 * Holds four secret texts in one process-wide struct behind a single mutex. The public getters and
 * setters name a field by member pointer and go through Read and Write, so the locking lives in
 * just those two functions.
 */
#include "launcher/internal/cfg/values.h"

#include <mutex>
#include <string_view>
#include <utility>

#include "utils/scramble.h"

namespace tessaro::launcher::cfg {
namespace {

// The built-in phone-app secret, kept scrambled (see utils::Unscramble).
constexpr std::string_view kStoredPhoneAppSecret = "x1Ef7kuk/XL5pFdBnAnt3ePa1DYAWfmGHRqadT897XU=";

struct Values {
  std::mutex mu;
  std::string certificate;
  std::string key;
  std::string logsKey;
  std::string phoneAppSecret;
};

Values& Get() {
  // Never deleted, so a thread still running during static destruction can go on reading it.
  static Values* v = new Values;  // lives as long as the process
  return *v;
}

std::string Read(std::string Values::*field) {
  Values& v = Get();
  std::lock_guard lock(v.mu);
  return v.*field;
}

void Write(std::string Values::*field, std::string text) {
  Values& v = Get();
  std::lock_guard lock(v.mu);
  v.*field = std::move(text);
}

}  // namespace

std::string CertificateText() { return Read(&Values::certificate); }
void SetCertificateText(std::string text) { Write(&Values::certificate, std::move(text)); }
std::string KeyText() { return Read(&Values::key); }
void SetKeyText(std::string text) { Write(&Values::key, std::move(text)); }
std::string LogsServiceAPIKey() { return Read(&Values::logsKey); }
void SetLogsServiceAPIKey(std::string key) { Write(&Values::logsKey, std::move(key)); }

std::string PhoneAppSecret() {
  std::string secret = Read(&Values::phoneAppSecret);
  // Tests the copy, after Read has released the lock; the built-in secret is unscrambled again on
  // each call that finds none set.
  if (secret.empty()) return utils::Unscramble(kStoredPhoneAppSecret);
  return secret;
}
void SetPhoneAppSecret(std::string secret) { Write(&Values::phoneAppSecret, std::move(secret)); }

}  // namespace tessaro::launcher::cfg
