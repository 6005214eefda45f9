/*
 * Maps a page of found tags to JSON: TagSearchQuery holds the list and a total, and each entry is
 * read through the table of TagSearchQueryItem. Both tables are built on the first call and then
 * reused. Every key is required, so a null created_at counts as missing and fails the read.
 */
#include "openapi/gen/responses_PM/tags.h"

namespace tessaro::gen::responses_PM {

const json::Table& TagSearchQueryItem::JsonTable() {
  using R = TagSearchQueryItem;
  static const json::Table t = json::Table::Of<R>(
      "TagSearchQueryItem", {
                                {"color", &R::Color, json::Required, {.name = "Color"}},
                                {"created_at", &R::CreatedAt, json::Required, {.name = "CreatedAt"}},
                                {"created_by", &R::CreatedBy, json::Required, {.name = "CreatedBy"}},
                                {"id", &R::Id, json::Required, {.name = "Id"}},
                                {"in_use_count", &R::InUseCount, json::Required, {.name = "InUseCount"}},
                                {"name", &R::Name, json::Required, {.name = "Name"}},
                                {"updated_at", &R::UpdatedAt, json::Required, {.name = "UpdatedAt"}},
                            });
  return t;
}

const json::Table& TagSearchQuery::JsonTable() {
  using R = TagSearchQuery;
  // tags stands before total_count, so {} is reported for tags and {"tags":[]} for total_count.
  static const json::Table t =
      json::Table::Of<R>("TagSearchQuery", {
                                               {"tags", &R::Tags, json::Required, {.name = "Tags"}},
                                               {"total_count", &R::TotalCount, json::Required, {.name = "TotalCount"}},
                                           });
  return t;
}

}  // namespace tessaro::gen::responses_PM

template struct tessaro::gen::structs::Envelope<tessaro::gen::responses_PM::TagSearchQuery>;
