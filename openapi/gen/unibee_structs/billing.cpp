/*
 * Ties the JSON keys of three billing records to their struct members. Each JsonTable builds one
 * table on its first call and hands out the same one afterwards, for the shared json code to read
 * and write the record by. The order of the rows is the order of the keys on writing, whatever
 * their order in the text read. A row marked Required fails the read when its key is missing and
 * is written even when the member is empty, while an Optional one is left out when unset.
 */
#include "openapi/gen/unibee_structs/billing.h"

namespace tessaro::gen::unibee_structs {

// Only email is required among the 31 keys, so {"email":"e"} is enough for an account to read. A
// member's C++ type sets the range its key accepts: status, subscription_status and version are
// 32-bit and refuse 2147483648, which user_id takes as a 64-bit member.
const json::Table& UnibeeAccountDetailsObject::JsonTable() {
  using R = UnibeeAccountDetailsObject;
  // A function-local static is initialised once, even when several threads arrive together, and
  // lives until the program ends, so callers may keep the reference. The compiler checks the
  // member pointers, but the key and the name are plain texts: after renaming a member, the name
  // beside it must be changed by hand.
  static const json::Table t = json::Table::Of<R>(
      "UnibeeAccountDetailsObject",
      {
          {"address", &R::Address, json::Optional, {.name = "Address"}},
          {"billing_type", &R::BillingType, json::Optional, {.name = "BillingType"}},
          {"company_name", &R::CompanyName, json::Optional, {.name = "CompanyName"}},
          {"country_code", &R::CountryCode, json::Optional, {.name = "CountryCode"}},
          {"country_name", &R::CountryName, json::Optional, {.name = "CountryName"}},
          {"create_time", &R::CreateTime, json::Optional, {.name = "CreateTime"}},
          {"custom", &R::Custom, json::Optional, {.name = "Custom"}},
          {"email", &R::Email, json::Required, {.name = "Email"}},
          {"external_user_id", &R::ExternalUserId, json::Optional, {.name = "ExternalUserId"}},
          {"first_name", &R::FirstName, json::Optional, {.name = "FirstName"}},
          {"gateway_id", &R::GatewayId, json::Optional, {.name = "GatewayId"}},
          {"is_qvx", &R::IsQvx, json::Optional, {.name = "IsQvx"}},
          {"language", &R::Language, json::Optional, {.name = "Language"}},
          {"last_name", &R::LastName, json::Optional, {.name = "LastName"}},
          {"merchant_id", &R::MerchantId, json::Optional, {.name = "MerchantId"}},
          {"mobile", &R::Mobile, json::Optional, {.name = "Mobile"}},
          {"payment_method", &R::PaymentMethod, json::Optional, {.name = "PaymentMethod"}},
          {"phone", &R::Phone, json::Optional, {.name = "Phone"}},
          {"recurring_amount", &R::RecurringAmount, json::Optional, {.name = "RecurringAmount"}},
          {"registration_number", &R::RegistrationNumber, json::Optional, {.name = "RegistrationNumber"}},
          {"status", &R::Status, json::Optional, {.name = "Status"}},
          {"subscription_id", &R::SubscriptionId, json::Optional, {.name = "SubscriptionId"}},
          {"subscription_name", &R::SubscriptionName, json::Optional, {.name = "SubscriptionName"}},
          {"subscription_status", &R::SubscriptionStatus, json::Optional, {.name = "SubscriptionStatus"}},
          {"tax_percentage", &R::TaxPercentage, json::Optional, {.name = "TaxPercentage"}},
          {"timezone", &R::Timezone, json::Optional, {.name = "Timezone"}},
          {"type", &R::Type, json::Optional, {.name = "Type"}},
          {"user_id", &R::UserId, json::Optional, {.name = "UserId"}},
          {"user_name", &R::UserName, json::Optional, {.name = "UserName"}},
          {"vat_number", &R::VatNumber, json::Optional, {.name = "VatNumber"}},
          {"version", &R::Version, json::Optional, {.name = "Version"}},
      });
  return t;
}

// With no required key, an empty object reads, and a default record is written as {}. The rows
// keep alphabetical order, which puts each long form right after the short key it extends.
const json::Table& UnibeeRegisterUserMetadata::JsonTable() {
  using R = UnibeeRegisterUserMetadata;
  static const json::Table t = json::Table::Of<R>(
      "UnibeeRegisterUserMetadata",
      {
          {"client_id", &R::ClientId, json::Optional, {.name = "ClientId"}},
          {"external_referrer", &R::ExternalReferrer, json::Optional, {.name = "ExternalReferrer"}},
          {"external_referrer_long", &R::ExternalReferrerLong, json::Optional, {.name = "ExternalReferrerLong"}},
          {"first_page", &R::FirstPage, json::Optional, {.name = "FirstPage"}},
          {"first_page_long", &R::FirstPageLong, json::Optional, {.name = "FirstPageLong"}},
          {"ga_session_id", &R::GaSessionId, json::Optional, {.name = "GaSessionId"}},
          {"pap_visitor_id", &R::PapVisitorId, json::Optional, {.name = "PapVisitorId"}},
          {"utm_campaign", &R::UtmCampaign, json::Optional, {.name = "UtmCampaign"}},
          {"utm_campaign_long", &R::UtmCampaignLong, json::Optional, {.name = "UtmCampaignLong"}},
          {"utm_content", &R::UtmContent, json::Optional, {.name = "UtmContent"}},
          {"utm_content_long", &R::UtmContentLong, json::Optional, {.name = "UtmContentLong"}},
          {"utm_medium", &R::UtmMedium, json::Optional, {.name = "UtmMedium"}},
          {"utm_medium_long", &R::UtmMediumLong, json::Optional, {.name = "UtmMediumLong"}},
          {"utm_source", &R::UtmSource, json::Optional, {.name = "UtmSource"}},
          {"utm_source_long", &R::UtmSourceLong, json::Optional, {.name = "UtmSourceLong"}},
          {"utm_term", &R::UtmTerm, json::Optional, {.name = "UtmTerm"}},
          {"utm_term_long", &R::UtmTermLong, json::Optional, {.name = "UtmTermLong"}},
      });
  return t;
}

// The password is the one required key: a request without it is refused on reading. Writing a
// request puts the password into the text as it stands, so that text needs the same care as the
// record.
const json::Table& UnibeeRegisterUserRequest::JsonTable() {
  using R = UnibeeRegisterUserRequest;
  static const json::Table t = json::Table::Of<R>(
      "UnibeeRegisterUserRequest", {
                                       {"email", &R::Email, json::Optional, {.name = "Email"}},
                                       {"invoice_id", &R::InvoiceId, json::Optional, {.name = "InvoiceId"}},
                                       {"metadata", &R::Metadata, json::Optional, {.name = "Metadata"}},
                                       {"password", &R::Password, json::Required, {.name = "Password"}},
                                       {"traffic", &R::Traffic, json::Optional, {.name = "Traffic"}},
                                   });
  return t;
}

}  // namespace tessaro::gen::unibee_structs
