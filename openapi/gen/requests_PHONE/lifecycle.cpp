/*
 * Binds the keys of the start, stop, heartbeat and status requests to their members, one table per
 * type. The tables are built on first use and then shared by later calls; C++ makes concurrent
 * first calls wait for that initialisation.
 */
#include "openapi/gen/requests_PHONE/lifecycle.h"

namespace tessaro::gen::requests_PHONE {

// The required ids row sits among optional ones because rows follow the alphabetical order of
// their keys. An optional that holds 0 or false is still written: Center = 0 gives "center":0, and
// only an unset member drops its key.
const json::Table& StartMobileProfilesRequest::JsonTable() {
  using R = StartMobileProfilesRequest;
  static const json::Table t =
      json::Table::Of<R>("StartMobileProfilesRequest",
                         {
                             {"center", &R::Center, json::Optional, {.name = "Center"}},
                             {"display_timer", &R::DisplayTimer, json::Optional, {.name = "DisplayTimer"}},
                             {"hide_library", &R::HideLibrary, json::Optional, {.name = "HideLibrary"}},
                             {"hide_side_bar", &R::HideSideBar, json::Optional, {.name = "HideSideBar"}},
                             {"ids", &R::Ids, json::Required, {.name = "Ids"}},
                             {"material_tag_ids", &R::MaterialTagIds, json::Optional, {.name = "MaterialTagIds"}},
                             {"width", &R::Width, json::Optional, {.name = "Width"}},
                         });
  return t;
}

// This table has the same single row as the heartbeat and status ones, but the types are separate,
// so a key added here does not reach them.
const json::Table& StopMobileProfilesRequest::JsonTable() {
  using R = StopMobileProfilesRequest;
  static const json::Table t =
      json::Table::Of<R>("StopMobileProfilesRequest", {
                                                          {"ids", &R::Ids, json::Required, {.name = "Ids"}},
                                                      });
  return t;
}

const json::Table& HeartbeatMobileProfilesRequest::JsonTable() {
  using R = HeartbeatMobileProfilesRequest;
  static const json::Table t =
      json::Table::Of<R>("HeartbeatMobileProfilesRequest", {
                                                               {"ids", &R::Ids, json::Required, {.name = "Ids"}},
                                                           });
  return t;
}

const json::Table& MobileProfilesStatusReq::JsonTable() {
  using R = MobileProfilesStatusReq;
  static const json::Table t =
      json::Table::Of<R>("MobileProfilesStatusReq", {
                                                        {"ids", &R::Ids, json::Required, {.name = "Ids"}},
                                                    });
  return t;
}

}  // namespace tessaro::gen::requests_PHONE
