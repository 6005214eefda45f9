// Replies of the profile manager's extension, network, notification and
// screen resolution reads. The extension list is the whole reply, with no
// envelope; the others are envelopes.
#pragma once

#include <cstdint>
#include <string>

#include "common/json/record.h"
#include "common/time.h"
#include "openapi/gen/structs/envelope.h"
#include "openapi/gen/structs/extension.h"
#include "openapi/gen/structs/proxy.h"

namespace tessaro::gen::responses_PM {

struct BrowserExtensionList {
  json::List<structs::BrowserExtension> BrowserExtensions;

  static const json::Table& JsonTable();
};

// One page of the workspace's saved networks.
struct NetworkArray {
  json::List<structs::Network> Networks;
  int64_t TotalCount = 0;

  static const json::Table& JsonTable();
};
using NetworkArrayResponse = structs::Envelope<NetworkArray>;

// One notification; its data is any JSON value, read with numbers as
// doubles and written with sorted keys (null counts as missing).
struct NotificationItem {
  Time CreatedAt;
  std::string Id;
  json::Any NotificationData;
  std::string NotificationType;

  static const json::Table& JsonTable();
};

struct NotificationArray {
  json::List<NotificationItem> Notifications;

  static const json::Table& JsonTable();
};
using NotificationArrayResponse = structs::Envelope<NotificationArray>;

struct ScreenResolution {
  int64_t Height = 0;
  int64_t Width = 0;

  static const json::Table& JsonTable();
};

struct ScreenResolutions {
  json::List<ScreenResolution> Resolutions;

  static const json::Table& JsonTable();
};
using ScreenResolutionsResponse = structs::Envelope<ScreenResolutions>;

}  // namespace tessaro::gen::responses_PM

// The envelopes' tables are made once, in workspace_resources.cpp.
extern template struct tessaro::gen::structs::Envelope<tessaro::gen::responses_PM::NetworkArray>;
extern template struct tessaro::gen::structs::Envelope<tessaro::gen::responses_PM::NotificationArray>;
extern template struct tessaro::gen::structs::Envelope<tessaro::gen::responses_PM::ScreenResolutions>;
