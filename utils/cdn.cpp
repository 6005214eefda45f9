/*
 * Picks host labels by country and fills them into URL templates.
 */
#include "utils/cdn.h"

#include "common/format.h"

namespace tessaro::utils {

std::string ReplaceCDNTemplateURL(std::string_view tmpl, std::string_view countryCode, std::string_view tenant) {
  const std::string_view label = countryCode == "CN" ? kDistributionLabelCN : kDistributionLabelDefault;
  std::string out = Sprintf(RuntimeFormat(tmpl), label);
  // A second pass, because the label brings its own "%s": "%s.x" for "CN" and "acme" goes through
  // "%s-dist-cn.x" to "acme-dist-cn.x".
  if (!tenant.empty()) out = Sprintf(RuntimeFormat(out), tenant);
  return out;
}

std::string GetCoreCDNByCountryCode(std::string_view countryCode) {
  return std::string(countryCode == "CN" ? kCoreLabelCN : kCoreLabelDefault);
}

}  // namespace tessaro::utils
