// The reply shape of the operations whose "data" is required. It is tested
// before "status" and always written, as {} when nothing in it is set.
// Replies with an optional "data" are structs::Envelope<D>.
#pragma once

#include "common/json/record.h"
#include "openapi/gen/structs/envelope.h"

namespace tessaro::gen::responses_PHONE {

template <class D>
struct DataReply {
  D Data{};
  structs::ResponseStatus Status{};

  static const json::Table& JsonTable() {
    using R = DataReply;
    static const json::Table t =
        json::Table::Of<R>("DataReply", {
                                            {"data", &R::Data, json::Required, {.name = "Data"}},
                                            {"status", &R::Status, json::Required, {.name = "Status"}},
                                        });
    return t;
  }
};

}  // namespace tessaro::gen::responses_PHONE
