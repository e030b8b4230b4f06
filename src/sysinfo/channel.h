// Traffic type and channel code of a distribution site, and the CDN address test. The usage
// reports carry the first two as custom dimensions; the download engine uses the third.
#pragma once

#include <string>

namespace sysinfo {

// "PPC" for the paid-campaign sites, "SEO" for every other site id.
std::string GetTrafficType(int siteId);
// Short name of the distribution channel; an unknown site id gives its decimal text.
std::string GetChannelCode(int siteId, const std::string& downloadUrl);
// True when the address contains "cdn." or "dl." (case-sensitive).
bool IsCdnUrl(const std::string& address);
bool IsCdnUrl(const std::wstring& address);

}  // namespace sysinfo
