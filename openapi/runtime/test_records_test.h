// Records that the runtime's tests style and bind.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/json/record.h"
#include "common/time.h"
#include "openapi/types/date.h"

namespace tessaro::openapi::testrec {

// Declared b before a: styled members come out in key order.
struct Pair {
  int64_t B = 0;
  std::string A;
  // MakeTypeInfo calls this on a record type, keeps the table's address and takes the type's name
  // from the table rather than from the C++ type.
  static const json::Table& JsonTable() {
    using R = Pair;
    // Static because descriptions hold the table by pointer: it is built on the first call, once
    // even with several threads, and a plain local would leave that pointer dangling.
    static const json::Table t = json::Table::Of<R>("Pair",
                                                    {
                                                        {"b", &R::B, json::Required},
                                                        {"a", &R::A, json::Required},
                                                    },
                                                    {.policy = json::Policy::Plain});
    return t;
  }
};

struct Owner {
  std::string Name;
  static const json::Table& JsonTable() {
    using R = Owner;
    static const json::Table t = json::Table::Of<R>("Owner",
                                                    {
                                                        {"name", &R::Name, json::Required},
                                                    },
                                                    {.policy = json::Policy::Plain});
    return t;
  }
};

struct Filter {
  // The trailing underscore keeps the member from clashing with the type Owner inside this class;
  // the table gives it the key "owner".
  std::optional<Owner> Owner_;
  json::List<std::string> Tags;
  // std::optional keeps zero apart from absence: N holding 0 has a value, while N in a default
  // Filter has none.
  std::optional<int32_t> N;
  // TypeInfo's getFloat widens to double, so 0.1f reads back as about 0.10000000149; bits, 32
  // here, tells that the value was a float.
  std::optional<float> Ratio;
  std::optional<bool> On;
  std::optional<Time> At;
  // TypeOfCodec recognises Date by the address of its custom codec, not by a kind of its own as
  // with Time.
  std::optional<Date> Day;
  json::Map<std::string> Labels;
  static const json::Table& JsonTable() {
    using R = Filter;
    static const json::Table t = json::Table::Of<R>("Filter",
                                                    {
                                                        {"owner", &R::Owner_, json::Optional},
                                                        {"tags", &R::Tags, json::Optional},
                                                        {"n", &R::N, json::Optional},
                                                        {"ratio", &R::Ratio, json::Optional},
                                                        {"on", &R::On, json::Optional},
                                                        {"at", &R::At, json::Optional},
                                                        {"day", &R::Day, json::Optional},
                                                        {"labels", &R::Labels, json::Optional},
                                                    },
                                                    {.policy = json::Policy::Plain});
    return t;
  }
};

// Scalar members only: what a form-exploded query record carries.
struct Query {
  std::string Name;
  std::optional<int64_t> Limit;
  // Required and not in std::optional, so false is a value to carry, unlike an unset Limit.
  bool Flag = false;
  double Score = 0;
  std::optional<json::Uuid> Id;
  std::optional<Time> Since;
  static const json::Table& JsonTable() {
    using R = Query;
    // Declared order differs from key order here too: sorted, flag would come first and name
    // fourth.
    static const json::Table t = json::Table::Of<R>("Query",
                                                    {
                                                        {"name", &R::Name, json::Required},
                                                        {"limit", &R::Limit, json::Optional},
                                                        {"flag", &R::Flag, json::Required},
                                                        {"score", &R::Score, json::Required},
                                                        {"id", &R::Id, json::Optional},
                                                        {"since", &R::Since, json::Optional},
                                                    },
                                                    {.policy = json::Policy::Plain});
    return t;
  }
};

// A member without value written as null.
struct WithNull {
  // The C++ type is the same as an optional member's; only json::Nullable in the table tells the
  // two apart, so json::Optional there would lose the case this record is for.
  std::optional<std::string> Note;
  static const json::Table& JsonTable() {
    using R = WithNull;
    static const json::Table t = json::Table::Of<R>("WithNull",
                                                    {
                                                        {"note", &R::Note, json::Nullable},
                                                    },
                                                    {.policy = json::Policy::Plain});
    return t;
  }
};

}  // namespace tessaro::openapi::testrec
