// Records of the billing service that the account service relays: a billing
// user's registration with the sign-up's attribution data, and the details
// of a billing account.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/json/record.h"

namespace tessaro::gen::unibee_structs {

// A billing account as the billing service describes it. Codes, amounts and
// times are kept as the numbers received.
struct UnibeeAccountDetailsObject {
  std::optional<std::string> Address;
  std::optional<int64_t> BillingType;
  std::optional<std::string> CompanyName;
  std::optional<std::string> CountryCode;
  std::optional<std::string> CountryName;
  std::optional<int64_t> CreateTime;
  std::optional<std::string> Custom;
  std::string Email;  // plain text, not checked
  std::optional<std::string> ExternalUserId;
  std::optional<std::string> FirstName;
  std::optional<int64_t> GatewayId;
  std::optional<bool> IsQvx;
  std::optional<std::string> Language;
  std::optional<std::string> LastName;
  std::optional<int64_t> MerchantId;
  std::optional<std::string> Mobile;
  std::optional<std::string> PaymentMethod;
  std::optional<std::string> Phone;
  std::optional<int64_t> RecurringAmount;
  std::optional<std::string> RegistrationNumber;
  std::optional<int32_t> Status;
  std::optional<std::string> SubscriptionId;
  std::optional<std::string> SubscriptionName;
  std::optional<int32_t> SubscriptionStatus;
  std::optional<int64_t> TaxPercentage;
  std::optional<std::string> Timezone;
  std::optional<int64_t> Type;
  std::optional<int64_t> UserId;
  std::optional<std::string> UserName;
  std::optional<std::string> VatNumber;
  std::optional<int32_t> Version;

  static const json::Table& JsonTable();
};

// Where a sign-up came from; each "_long" key is the long form of the key
// it extends.
struct UnibeeRegisterUserMetadata {
  std::optional<std::string> ClientId;
  std::optional<std::string> ExternalReferrer;
  std::optional<std::string> ExternalReferrerLong;
  std::optional<std::string> FirstPage;
  std::optional<std::string> FirstPageLong;
  std::optional<std::string> GaSessionId;
  std::optional<std::string> PapVisitorId;
  std::optional<std::string> UtmCampaign;
  std::optional<std::string> UtmCampaignLong;
  std::optional<std::string> UtmContent;
  std::optional<std::string> UtmContentLong;
  std::optional<std::string> UtmMedium;
  std::optional<std::string> UtmMediumLong;
  std::optional<std::string> UtmSource;
  std::optional<std::string> UtmSourceLong;
  std::optional<std::string> UtmTerm;
  std::optional<std::string> UtmTermLong;

  static const json::Table& JsonTable();
};

// A billing user to register. It carries a password: the record has no
// Go-style formatter, so it cannot be logged.
struct UnibeeRegisterUserRequest {
  std::optional<std::string> Email;  // plain text, not checked
  std::optional<std::string> InvoiceId;
  std::optional<UnibeeRegisterUserMetadata> Metadata;
  std::string Password;
  std::optional<int64_t> Traffic;

  static const json::Table& JsonTable();
};

}  // namespace tessaro::gen::unibee_structs
