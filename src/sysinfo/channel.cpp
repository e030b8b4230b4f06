/*
 * Maps site ids to fixed texts and tests addresses for CDN markers. Most channel codes follow from
 * the id alone; for sites 106 and 126 the download address decides as well. GetChannelCode
 * lowercases the address before searching it, while IsCdnUrl searches it as given.
 */
#include "sysinfo/channel.h"

#include <string_view>

namespace sysinfo {

namespace {

// Changes A to Z only, whatever the locale, and leaves the bytes of UTF-8 characters alone.
std::string AsciiLower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

bool Contains(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

}  // namespace

std::string GetTrafficType(int siteId) {
  switch (siteId) {
    case 106:
    case 116:
    case 125:
    case 126:
      return "PPC";
    default:
      return "SEO";
  }
}

std::string GetChannelCode(int siteId, const std::string& downloadUrl) {
  const std::string url = AsciiLower(downloadUrl);
  switch (siteId) {
    case 101:
      return "LR";
    case 102:
      return "Vexamo";
    case 103:
      return "Tool";
    case 105:
      return "Card";
    case 106:
      // The character after the word matters: "setup_Bing.exe" matches, "setup_bingo.exe" does
      // not. An address with both markers counts as Bing, which is tested first.
      if (Contains(url, "_bing_") || Contains(url, "_bing.")) return "Bing";
      if (Contains(url, "_yahoo_") || Contains(url, "_yahoo.")) return "Yahoo";
      return "LRNET";
    case 111:
      return "Plumecrest";
    case 114:
      return "KV";
    case 116:
      return "KVNET";
    case 118:
      return "ZHCN";
    case 123:
      return "Brisklet";
    case 124:
      return "Quarrix";
    case 125:
      return "BriskletNet";
    case 126:
      return Contains(url, "_quarrixbing.") ? "quarrixnet-bing" : "quarrixnet";
    case 127:
      return "ORVCN";
    default:
      return std::to_string(siteId);
  }
}

bool IsCdnUrl(const std::string& address) {
  return Contains(address, "cdn.") || Contains(address, "dl.");
}

bool IsCdnUrl(const std::wstring& address) {
  return address.find(L"cdn.") != std::wstring::npos || address.find(L"dl.") != std::wstring::npos;
}

}  // namespace sysinfo
