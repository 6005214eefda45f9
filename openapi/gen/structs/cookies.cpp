#include "openapi/gen/structs/cookies.h"

namespace tessaro::gen::structs {

const json::Table& CookiesItem::JsonTable() {
  using R = CookiesItem;
  static const json::Table t =
      json::Table::Of<R>("CookiesItem",
                         {
                             {"created_at", &R::CreatedAt, json::Optional, {.name = "CreatedAt"}},
                             {"data", &R::Data, json::Optional, {.name = "Data"}},
                             {"id", &R::Id, json::Optional, {.name = "Id"}},
                         },
                         {.mergeRepeated = true});
  return t;
}

const json::Table& Cookies::JsonTable() {
  using R = structs::Cookies;
  static const json::Table t = json::Table::Of<R>("Cookies",
                                                  {
                                                      {"cookies", &R::Cookies, json::Optional, {.name = "Cookies"}},
                                                  },
                                                  {.mergeRepeated = true});
  return t;
}

const json::Table& AdvancedCookies::JsonTable() {
  using R = AdvancedCookies;
  static const json::Table t =
      json::Table::Of<R>("AdvancedCookies",
                         {
                             {"import", &R::Import, json::Required, {.name = "Import"}},
                             {"target_website", &R::TargetWebsite, json::Required, {.name = "TargetWebsite"}},
                         },
                         {.mergeRepeated = true});
  return t;
}

}  // namespace tessaro::gen::structs
