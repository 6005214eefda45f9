/*
 * Maps the two-factor replies to and from JSON: set-up data, backup codes and the device list.
 * Each table is a static built on the first call to its JsonTable and shared afterwards. Only the
 * fields of a single device are optional; the records placed in envelopes require their keys.
 */
#include "openapi/gen/responses_PAM/two_factor.h"

namespace tessaro::gen::responses_PAM {

const json::Table& UserSetup2FA::JsonTable() {
  using R = UserSetup2FA;
  // With {} as input, "device_id" is the key reported missing, as it heads the table. OtpUrlBytes
  // is a string, so "AQID" stays four characters and is not decoded to three bytes.
  static const json::Table t = json::Table::Of<R>(
      "UserSetup2FA", {
                          {"device_id", &R::DeviceId, json::Required, {.name = "DeviceId"}},
                          {"otp_url_bytes", &R::OtpUrlBytes, json::Required, {.name = "OtpUrlBytes"}},
                      });
  return t;
}

const json::Table& UserEnable2FA::JsonTable() {
  using R = UserEnable2FA;
  static const json::Table t = json::Table::Of<R>(
      "UserEnable2FA", {
                           {"backup_codes", &R::BackupCodes, json::Required, {.name = "BackupCodes"}},
                       });
  return t;
}

const json::Table& GetBackupCodes::JsonTable() {
  using R = GetBackupCodes;
  static const json::Table t = json::Table::Of<R>(
      "GetBackupCodes", {
                            {"backup_codes", &R::BackupCodes, json::Required, {.name = "BackupCodes"}},
                        });
  return t;
}

const json::Table& N2FADevice::JsonTable() {
  using R = N2FADevice;
  static const json::Table t =
      json::Table::Of<R>("N2FADevice", {
                                           {"id", &R::Id, json::Optional, {.name = "Id"}},
                                           {"name", &R::Name, json::Optional, {.name = "Name"}},
                                       });
  return t;
}

const json::Table& Get2FADevices::JsonTable() {
  using R = Get2FADevices;
  // "devices" must be present, but [] satisfies it; null counts as absent.
  static const json::Table t =
      json::Table::Of<R>("Get2FADevices", {
                                              {"devices", &R::Devices, json::Required, {.name = "Devices"}},
                                          });
  return t;
}

}  // namespace tessaro::gen::responses_PAM

// One definition for each extern declaration in the header; dropping one leaves its users without
// a definition to link to.
template struct tessaro::gen::structs::Envelope<tessaro::gen::responses_PAM::UserSetup2FA>;
template struct tessaro::gen::structs::Envelope<tessaro::gen::responses_PAM::UserEnable2FA>;
template struct tessaro::gen::structs::Envelope<tessaro::gen::responses_PAM::GetBackupCodes>;
template struct tessaro::gen::structs::Envelope<tessaro::gen::responses_PAM::Get2FADevices>;
