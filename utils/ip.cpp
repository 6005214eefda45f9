/*
 * Finds a country code with two GET requests: the first answers with the caller's public address,
 * the second with the record for that address. The first answer is trimmed and must parse as an IP
 * address before it becomes part of the second URL. Transport and JSON errors are handed back
 * unchanged.
 */
#include "utils/ip.h"

#include <arpa/inet.h>

#include "common/format.h"

namespace tessaro::utils {

const json::Table& IPInfo::JsonTable() {
  using R = IPInfo;
  static const json::Table t = json::Table::Of<R>("IPInfo",
                                                  {
                                                      {"ip", &R::IP, json::Required, {.name = "IP"}},
                                                      {"country", &R::Country, json::Required, {.name = "Country"}},
                                                  },
                                                  {.policy = json::Policy::Plain});
  return t;
}

namespace {

std::string_view trimSpace(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

bool isIPAddress(const std::string& s) {
  // Sixteen bytes hold the larger of the two forms, IPv6; the parsed bytes are not used.
  unsigned char buf[16];
  return ::inet_pton(AF_INET, s.c_str(), buf) == 1 || ::inet_pton(AF_INET6, s.c_str(), buf) == 1;
}

}  // namespace

Result<std::string> GetCountryCodeByIP(const Ctx& ctx, HttpClient& client, std::string_view serviceURL) {
  if (!serviceURL.starts_with("https://")) return Fail(Errorf("ip information service must be https: %q", serviceURL));
  std::string base(serviceURL);
  while (!base.empty() && base.back() == '/') base.pop_back();

  auto ipResp = client.Do(ctx, {.method = "GET", .url = base + "/ip"});
  if (!ipResp) return Fail(ipResp.error());
  // The address goes into the next path: only an address may.
  std::string ip(trimSpace(ipResp->body));
  // The message quotes at most 64 bytes, since the body may be a whole web page.
  if (!isIPAddress(ip)) return Fail(Errorf("public ip lookup answered no address: %q", ipResp->body.substr(0, 64)));

  auto infoResp = client.Do(ctx, {.method = "GET", .url = base + Sprintf("/%s/json", ip)});
  if (!infoResp) return Fail(infoResp.error());
  IPInfo info;
  if (Error err = json::Unmarshal(infoResp->body, info)) return Fail(err);
  return info.Country;
}

}  // namespace tessaro::utils
