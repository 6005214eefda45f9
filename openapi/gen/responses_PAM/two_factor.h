// Reply records of the account service's two-factor operations: a device
// being set up, the backup codes and the user's devices. Envelopes hold
// "data" (optional, written first) and "status".
//
// The set-up's OTP address and the backup codes are secrets: these records
// have no Go-style formatter, so they cannot be logged.
#pragma once

#include <optional>
#include <string>

#include "common/json/record.h"
#include "openapi/gen/structs/envelope.h"

namespace tessaro::gen::responses_PAM {

// "otp_url_bytes" is plain text, read and written as it stands.
struct UserSetup2FA {
  std::string DeviceId;
  std::string OtpUrlBytes;

  static const json::Table& JsonTable();
};
using UserSetup2FAResponse = structs::Envelope<UserSetup2FA>;

// Each code must be JSON text: a null code is an error.
struct UserEnable2FA {
  json::List<std::string> BackupCodes;

  static const json::Table& JsonTable();
};
using UserEnable2FAResponse = structs::Envelope<UserEnable2FA>;

struct GetBackupCodes {
  json::List<std::string> BackupCodes;

  static const json::Table& JsonTable();
};
using GetBackupCodesResponse = structs::Envelope<GetBackupCodes>;

// One device; neither key is required, so {} and null are devices too.
struct N2FADevice {
  std::optional<std::string> Id;
  std::optional<std::string> Name;

  static const json::Table& JsonTable();
};

struct Get2FADevices {
  json::List<N2FADevice> Devices;

  static const json::Table& JsonTable();
};
using Get2FADevicesResponse = structs::Envelope<Get2FADevices>;

}  // namespace tessaro::gen::responses_PAM

// The envelopes' tables are made once, in two_factor.cpp.
extern template struct tessaro::gen::structs::Envelope<tessaro::gen::responses_PAM::UserSetup2FA>;
extern template struct tessaro::gen::structs::Envelope<tessaro::gen::responses_PAM::UserEnable2FA>;
extern template struct tessaro::gen::structs::Envelope<tessaro::gen::responses_PAM::GetBackupCodes>;
extern template struct tessaro::gen::structs::Envelope<tessaro::gen::responses_PAM::Get2FADevices>;
