// The two-factor replies: captured texts read and written again byte for
// byte, and the list rules they show.
#include "openapi/gen/responses_PAM/two_factor.h"

#include "common/format.h"
#include "openapi/gen/structs/cases_test_support.h"

namespace tessaro::gen::responses_PAM {
namespace {

using structs::testing::Case;
using structs::testing::kPrintable;
using structs::testing::Rewrite;
using structs::testing::Text;

// OTP addresses and backup codes cannot be printed with the Go-style
// formatter.
static_assert(!kPrintable<UserSetup2FA> && !kPrintable<UserEnable2FA> && !kPrintable<GetBackupCodes>);
// The envelope is checked as well as the record, since a printable envelope would bring the secret
// inside it into a log.
static_assert(!kPrintable<UserSetup2FAResponse> && !kPrintable<GetBackupCodesResponse>);

// A macro and not a constant, so that the compiler can join it to the string literals on either
// side. It has no outer braces or commas; each case adds its own.
#define OK_STATUS R"("status":{"error_code":"","http_code":200,"message":""})"

TEST(TwoFactorReplies, CapturedTexts) {
  // A case names itself, picks the record type to read and write, and gives the input. With no
  // fourth field the output must equal the input; otherwise that field is the expected text, as
  // when a null "data" is dropped. The later fields hold the expected error: a missing key, or a
  // value of the wrong type. Null depends on its place: at top level it leaves a default record,
  // so "http_code" is written as 0, but for a required key it counts as missing.
  const Case cases[] = {
      {"set-up", Rewrite<UserSetup2FAResponse>,
       R"({"data":{"device_id":"d1",)"
       R"("otp_url_bytes":"otpauth://totp/Shop:ana?secret=JBSWY3DPEHPK3PXP\u0026issuer=Shop"},)" OK_STATUS "}"},
      {"the OTP address is text, not base64", Rewrite<UserSetup2FA>, R"({"device_id":"d","otp_url_bytes":"AQID"})"},
      {"set-up data {}: the first key of the data",
       Rewrite<UserSetup2FAResponse>,
       R"({"data":{},)" OK_STATUS "}",
       {},
       "key 'device_id' is required"},
      {"set-up without its address",
       Rewrite<UserSetup2FA>,
       R"({"device_id":"d"})",
       {},
       "key 'otp_url_bytes' is required"},
      {"status only", Rewrite<UserEnable2FAResponse>, "{" OK_STATUS "}"},
      {"data null", Rewrite<GetBackupCodesResponse>, R"({"data":null,)" OK_STATUS "}", "{" OK_STATUS "}"},
      {"complete data, no status",
       Rewrite<GetBackupCodesResponse>,
       R"({"data":{"backup_codes":["a"]}})",
       {},
       "key 'status' is required"},
      {"status null",
       Rewrite<Get2FADevicesResponse>,
       R"({"data":{"devices":[]},"status":null})",
       {},
       "key 'status' is required"},
      {"status {}: the status's own key",
       Rewrite<Get2FADevicesResponse>,
       R"({"status":{}})",
       {},
       "key 'error_code' is required"},
      {"top-level null", Rewrite<UserSetup2FAResponse>, "null",
       R"({"status":{"error_code":"","http_code":0,"message":""}})"},
      {"backup codes on enabling", Rewrite<UserEnable2FAResponse>,
       R"({"data":{"backup_codes":["1111-2222","3333-4444"]},)" OK_STATUS "}"},
      {"backup codes []", Rewrite<GetBackupCodes>, R"({"backup_codes":[]})"},
      {"a null backup code", Rewrite<GetBackupCodes>, R"({"backup_codes":["a",null]})", {}, {}, "expected string"},
      {"a number as a backup code", Rewrite<UserEnable2FA>, R"({"backup_codes":[1]})", {}, {}, "expected string"},
      {"backup codes missing",
       Rewrite<UserEnable2FA>,
       R"({"backup_codes":null})",
       {},
       "key 'backup_codes' is required"},
      {"devices", Rewrite<Get2FADevicesResponse>,
       R"({"data":{"devices":[{"id":"d1","name":"Phone"},{"id":"d2"}]},)" OK_STATUS "}"},
      {"a null device has neither field", Rewrite<Get2FADevices>, R"({"devices":[null,{}]})", R"({"devices":[{},{}]})"},
      {"a device with only a name", Rewrite<Get2FADevices>, R"({"devices":[{"name":"Key"}]})"},
      {"null fields of a device", Rewrite<N2FADevice>, R"({"id":null,"name":null})", "{}"},
      {"devices missing", Rewrite<Get2FADevices>, "{}", {}, "key 'devices' is required"},
      {"unknown keys at every level", Rewrite<Get2FADevicesResponse>,
       R"({"data":{"devices":[{"id":"d","extra":{"a":[1]}}],"more":[{}]},)" OK_STATUS R"(,"trace":[null]})",
       R"({"data":{"devices":[{"id":"d"}]},)" OK_STATUS "}"},
  };
  RunCases(cases);
}

// Looks at the records themselves, which a comparison of rewritten text cannot show.
TEST(TwoFactorReplies, ReadAsWritten) {
  // A list never filled is nil and is written as null, not []. That text cannot be read back,
  // because null for a required list is refused.
  EXPECT_EQ(Text(GetBackupCodes{}), R"({"backup_codes":null})");
  EXPECT_EQ(Text(Get2FADevices{}), R"({"devices":null})");
  EXPECT_EQ(Text(UserSetup2FA{}), R"({"device_id":"","otp_url_bytes":""})");

  UserSetup2FA setup;
  ASSERT_FALSE(json::UnmarshalJSON(R"({"device_id":"d","otp_url_bytes":"a\u0026b\/c"})", setup));
  EXPECT_EQ(setup.OtpUrlBytes, "a&b/c");

  Get2FADevices devices;
  ASSERT_FALSE(json::UnmarshalJSON(R"({"devices":[null,{"name":"n"}]})", devices));
  // The null element keeps its place as a device, so the size is 2. This must be an ASSERT,
  // because the lines below index the list.
  ASSERT_EQ(devices.Devices.size(), 2u);
  EXPECT_FALSE(devices.Devices[0].Id || devices.Devices[0].Name);
  EXPECT_FALSE(devices.Devices[1].Id);

  GetBackupCodes codes;
  // The key appears twice: the second value, [], replaces "x" instead of adding to it, and leaves
  // a list that is empty but not nil.
  ASSERT_FALSE(json::UnmarshalJSON(R"({"backup_codes":["x"],"backup_codes":[]})", codes));
  EXPECT_FALSE(codes.BackupCodes.IsNil());
  EXPECT_TRUE(codes.BackupCodes.empty()) << "a repeated list is emptied first";
}

}  // namespace
}  // namespace tessaro::gen::responses_PAM
