// Content-delivery host labels by country, so that users in one country
// download from a mirror.
#pragma once

#include <string>
#include <string_view>

namespace tessaro::utils {

// Distribution label templates; their "%s" takes the tenant word.
inline constexpr std::string_view kDistributionLabelCN = "%s-dist-cn";
inline constexpr std::string_view kDistributionLabelDefault = "%s-dist";
// Labels of the browser core mirrors.
inline constexpr std::string_view kCoreLabelCN = "cores-cn";
inline constexpr std::string_view kCoreLabelDefault = "cores";

// tmpl with its first "%s" replaced by the distribution label of the
// country (the "CN" label only for exactly "CN"), and then the label's own
// "%s" by the tenant word when it is not empty.
std::string ReplaceCDNTemplateURL(std::string_view tmpl, std::string_view countryCode, std::string_view tenant);

// The core label of the country (the "CN" label only for exactly "CN").
std::string GetCoreCDNByCountryCode(std::string_view countryCode);

}  // namespace tessaro::utils
