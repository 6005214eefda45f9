// Process-wide values beside the launcher's settings: texts the desktop
// embedding sets once at start-up, before the launcher is built, and that
// packages below it read. All are secrets: never log one.
//
//   cfg::SetLogsServiceAPIKey(appConfig.LogsServiceAPIKey);   // the embedding
//   std::string key = cfg::LogsServiceAPIKey();               // a fresh copy
//
// Reads and writes may come from any thread; a reader sees the last write.
#pragma once

#include <string>

namespace tessaro::launcher::cfg {

// The local HTTPS listener's certificate and key texts; empty at first.
std::string CertificateText();
void SetCertificateText(std::string text);
std::string KeyText();
void SetKeyText(std::string text);

// The logs service key; empty at first.
std::string LogsServiceAPIKey();
void SetLogsServiceAPIKey(std::string key);

// The secret phone-app tokens are signed with: the value set last, or the
// built-in one (32 bytes) while none is set. Setting an empty text returns
// to the built-in one.
std::string PhoneAppSecret();
void SetPhoneAppSecret(std::string secret);

}  // namespace tessaro::launcher::cfg
