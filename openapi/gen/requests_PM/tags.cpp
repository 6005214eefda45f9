/*
 * Binds the JSON keys of the tag request bodies to the struct members that hold their values. Each
 * JsonTable function builds its table in a function-local static, so the first call does the work,
 * one thread at a time, and later calls return a reference to the same object. The order of the
 * rows is part of the wire form: keys are written, and missing required keys reported, from top to
 * bottom. The rows here run in alphabetical order of their keys.
 */
#include "openapi/gen/requests_PM/tags.h"

namespace tessaro::gen::requests_PM {

const json::Table& CreateTag::JsonTable() {
  using R = CreateTag;
  // With only Name set to "a" the record is written as {"name":"a"}; the .def text puts no
  // "color":"gray" into it.
  static const json::Table t =
      json::Table::Of<R>("CreateTag", {
                                          {"color", &R::Color, json::Optional, {.name = "Color", .def = "gray"}},
                                          {"name", &R::Name, json::Required, {.name = "Name"}},
                                      });
  return t;
}

const json::Table& CreateTagBatch::JsonTable() {
  using R = CreateTagBatch;
  static const json::Table t =
      json::Table::Of<R>("CreateTagBatch", {
                                               {"tags", &R::Tags, json::Required, {.name = "Tags"}},
                                           });
  return t;
}

const json::Table& UpdateTag::JsonTable() {
  using R = UpdateTag;
  // Color is required here although CreateTag leaves it optional. A caller who changes just the
  // name must still fill in the present colour, since an untouched Color goes out as empty text.
  static const json::Table t =
      json::Table::Of<R>("UpdateTag", {
                                          {"color", &R::Color, json::Required, {.name = "Color"}},
                                          {"name", &R::Name, json::Required, {.name = "Name"}},
                                          {"tag_id", &R::TagId, json::Required, {.name = "TagId"}},
                                      });
  return t;
}

const json::Table& RemoveTags::JsonTable() {
  using R = RemoveTags;
  static const json::Table t = json::Table::Of<R>("RemoveTags", {
                                                                    {"ids", &R::Ids, json::Required, {.name = "Ids"}},
                                                                });
  return t;
}

const json::Table& ModifyProfileTags::JsonTable() {
  using R = ModifyProfileTags;
  static const json::Table t =
      json::Table::Of<R>("ModifyProfileTags", {
                                                  {"profile_id", &R::ProfileId, json::Required, {.name = "ProfileId"}},
                                                  {"tags", &R::Tags, json::Required, {.name = "Tags"}},
                                              });
  return t;
}

const json::Table& TagSearchCriteria::JsonTable() {
  using R = TagSearchCriteria;
  // search_text is the one required row, so untouched criteria are written as {"search_text":""}.
  // Limit, Offset and Sort start unset whatever their .def texts say, and code that needs the
  // value 10 in the body has to set Limit itself.
  static const json::Table t = json::Table::Of<R>(
      "TagSearchCriteria", {
                               {"color", &R::Color, json::Optional, {.name = "Color"}},
                               {"created_by", &R::CreatedBy, json::Optional, {.name = "CreatedBy"}},
                               {"created_from", &R::CreatedFrom, json::Optional, {.name = "CreatedFrom"}},
                               {"created_to", &R::CreatedTo, json::Optional, {.name = "CreatedTo"}},
                               {"in_use_count", &R::InUseCount, json::Optional, {.name = "InUseCount"}},
                               {"limit", &R::Limit, json::Optional, {.name = "Limit", .def = "10"}},
                               {"offset", &R::Offset, json::Optional, {.name = "Offset", .def = "0"}},
                               {"order_by", &R::OrderBy, json::Optional, {.name = "OrderBy"}},
                               {"search_text", &R::SearchText, json::Required, {.name = "SearchText"}},
                               {"sort", &R::Sort, json::Optional, {.name = "Sort", .def = "asc"}},
                               {"updated_from", &R::UpdatedFrom, json::Optional, {.name = "UpdatedFrom"}},
                               {"updated_to", &R::UpdatedTo, json::Optional, {.name = "UpdatedTo"}},
                           });
  return t;
}

}  // namespace tessaro::gen::requests_PM
