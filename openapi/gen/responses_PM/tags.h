// Reply envelope of the profile manager's tag search: one page of tags.
#pragma once

#include <cstdint>
#include <string>

#include "common/json/record.h"
#include "common/time.h"
#include "openapi/gen/structs/envelope.h"

namespace tessaro::gen::responses_PM {

// One tag; every key required.
struct TagSearchQueryItem {
  std::string Color;
  Time CreatedAt;
  std::string CreatedBy;
  std::string Id;
  int64_t InUseCount = 0;
  std::string Name;
  Time UpdatedAt;

  static const json::Table& JsonTable();
};

struct TagSearchQuery {
  json::List<TagSearchQueryItem> Tags;
  int64_t TotalCount = 0;

  static const json::Table& JsonTable();
};
using TagSearchQueryResponse = structs::Envelope<TagSearchQuery>;

}  // namespace tessaro::gen::responses_PM

// The envelope's table is made once, in tags.cpp.
extern template struct tessaro::gen::structs::Envelope<tessaro::gen::responses_PM::TagSearchQuery>;
