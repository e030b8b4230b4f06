/*
 * Reports usage to a web service and events to an analytics collector. GetUserIdentity comes
 * first: it settles the service address, then loads the identity from the registry or creates it,
 * and AddUserLog refuses to run without an installation id. Address, identity, place and outgoing
 * IP stay in members, so later requests reuse them. Service queries go through GetWithRetries,
 * while AddUserLog and ReportLog send their request once. Reply texts handed out point into
 * members, so each lasts until its member changes.
 */
#include "web_log_object.h"

#include <curl/curl.h>

#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "client_id.h"
#include "platform/clock.h"
#include "platform/format.h"
#include "platform/guid.h"
#include "platform/http.h"
#include "platform/registry.h"
#include "platform/settings.h"
#include "platform/text.h"
#include "service_addresses.h"

namespace weblog {

namespace {

constexpr wchar_t kIdentityKey[] = L"SOFTWARE\\GuidGuid13";
constexpr int kServiceAttempts = 3;
constexpr int kGeolocationRequests = 5;
constexpr int kUseTimeOperation = 10202;
constexpr char kNewUserId[] = "1001";

// A given text wins even when it is empty, whereas an empty environment value counts as unset.
std::string Pick(const char* given, const char* variable, const char* builtIn) {
  if (given) return given;
  const std::string fromEnvironment = platform::EnvironmentSetting(variable);
  return fromEnvironment.empty() ? builtIn : fromEnvironment;
}

// Pads with zeros but never cuts: 42 gives "00000042", and 123456789 keeps its nine digits.
std::string EightDigits(int value) { return platform::Sprintf("%08d", value); }

std::string TextOrEmpty(const char* text) { return text ? text : ""; }

// The text without surrounding blanks when that is one http or https address libcurl can parse,
// else empty.
std::string TrimmedWebAddress(const std::string& text) {
  const char* const blanks = " \t\r\n\f\v";
  const auto first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return {};
  // For "\n x \n" the first and the last non-blank are both at 2, so the length is 2 - 2 + 1 = 1
  // and "x" remains.
  const std::string address = text.substr(first, text.find_last_not_of(blanks) - first + 1);
  if (address.find_first_of(blanks) != std::string::npos) return {};
  CURLU* url = curl_url();
  if (!url) return {};
  char* scheme = nullptr;
  // The order matters: scheme is null until curl_url_get succeeds, and strcmp needs a real string.
  // With flags 0 an address without a scheme fails to parse.
  const bool web = curl_url_set(url, CURLUPART_URL, address.c_str(), 0) == CURLUE_OK &&
                   curl_url_get(url, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
                   (std::strcmp(scheme, "http") == 0 || std::strcmp(scheme, "https") == 0);
  curl_free(scheme);
  curl_url_cleanup(url);
  return web ? address : std::string();
}

// A REG_SZ value read into a 260-byte buffer, as narrow text without its terminating zero.
bool ReadIdentityValue(platform::HKEY key, const wchar_t* name, std::string* text) {
  std::uint8_t buffer[260] = {};
  std::uint32_t size = sizeof buffer;
  std::uint32_t type = 0;
  if (platform::RegQueryValueExW(key, name, &type, buffer, &size) != platform::kRegSuccess ||
      type != platform::REG_SZ)
    return false;
  std::u16string units;
  // Joins little-endian byte pairs: 0x41, 0x00 becomes 'A'. Testing i + 1 leaves out an odd last
  // byte, which is only half a unit.
  for (std::uint32_t i = 0; i + 1 < size; i += 2)
    units.push_back(static_cast<char16_t>(buffer[i] | (buffer[i + 1] << 8)));
  while (!units.empty() && units.back() == u'\0') units.pop_back();
  *text = platform::ToAnsi(platform::FromUtf16(units));
  return true;
}

}  // namespace

Endpoints ResolveEndpoints(const WebLogEndpoints* given) {
  const WebLogEndpoints none{};
  const WebLogEndpoints& g = given ? *given : none;
  return {
      Pick(g.serviceBase, "INSTALLER_SERVICE_BASE", build_settings::kServiceBase),
      Pick(g.serviceLocatorUrl, "INSTALLER_SERVICE_LOCATOR_URL",
           build_settings::kServiceLocatorUrl),
      Pick(g.geolocationUrl, "INSTALLER_GEOLOCATION_URL", build_settings::kGeolocationUrl),
      Pick(g.analyticsCollectorUrl, "INSTALLER_ANALYTICS_COLLECTOR_URL",
           build_settings::kAnalyticsCollectorUrl),
  };
}

std::string FormEncode(const std::string& text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  encoded.reserve(text.size() * 3);
  for (const char c : text) {
    // char may be signed; without the cast a byte such as 0xC3 would be negative and index kHex
    // out of range.
    const auto byte = static_cast<unsigned char>(c);
    if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
        (byte >= '0' && byte <= '9') || byte == '-' || byte == '_' || byte == '.' || byte == '~') {
      encoded += c;
    } else if (byte == ' ') {
      encoded += '+';
    } else {
      // '&' is 0x26 and becomes "%26": the high four bits pick the first digit, the low four the
      // second.
      encoded += '%';
      encoded += kHex[byte >> 4];
      encoded += kHex[byte & 0x0F];
    }
  }
  return encoded;
}

// Members are initialized in the order of their declaration, so tickCount_ must be declared before
// creationTick_, and serviceBase_ before endpoints_, whose initializer moves the parameter's
// strings out.
WebLog::WebLog(Endpoints endpoints, TickSource tickCount)
    : tickCount_(tickCount),
      creationTick_(tickCount_()),
      serviceBase_(endpoints.serviceBase),
      endpoints_(std::move(endpoints)) {}

bool WebLog::Get(const std::string& url, std::string& reply) {
  return platform::HttpGet(url, reply, {.cancel = &cancelled_}) == 0;
}

bool WebLog::GetWithRetries(const std::string& url, std::string& reply, int attempts) {
  for (int attempt = 0; attempt < attempts && !cancelled_; ++attempt) {
    // A failed attempt may have left part of a body behind.
    reply.clear();
    if (Get(url, reply)) return true;
  }
  // Drops the partial body of the last failed attempt too, so a caller's member never keeps half
  // an answer.
  reply.clear();
  return false;
}

void WebLog::CancelTransfers() { cancelled_ = true; }

// On -1 serviceBase_ keeps its former value. An unusable answer still returns 0 and puts the
// configured base back.
int WebLog::FetchServiceBase() {
  std::string reply;
  if (!GetWithRetries(endpoints_.serviceLocatorUrl, reply, kServiceAttempts)) return -1;
  // Every later request is built on the answer: only one web address, as the locator file holds
  // it, is taken (a captive portal's page or a trailing line end would break them all).
  const std::string address = TrimmedWebAddress(reply);
  serviceBase_ = address.empty() ? endpoints_.serviceBase : address;
  return 0;
}

// Returns 0 when the service answered with a user id, -1 when an identity must be created or
// completed, and -2 when the request failed.
int WebLog::QueryUser() {
  std::string registryInstallationId;
  std::string registryUserId;
  platform::HKEY key = nullptr;
  bool complete = false;
  if (platform::RegOpenKeyExW(platform::HKEY_LOCAL_MACHINE, kIdentityKey, platform::KEY_QUERY_VALUE,
                              &key) == platform::kRegSuccess) {
    const bool haveInstallationId = ReadIdentityValue(key, L"guid", &registryInstallationId);
    const bool haveUserId = ReadIdentityValue(key, L"user_id", &registryUserId);
    complete = haveInstallationId && haveUserId;
    platform::RegCloseKey(key);
  }
  if (!complete) {
    // Kept even when just one was found, so that CreateIdentity can reuse a stored installation
    // id.
    installationId_ = registryInstallationId;
    userId_ = registryUserId;
    return -1;
  }

  std::string reply;
  if (!GetWithRetries(serviceBase_ + "/QueryUser?guid=" + FormEncode(registryInstallationId), reply,
                      kServiceAttempts))
    return -2;
  installationId_ = registryInstallationId;
  // The service's answer overrides the stored user id, in memory only. An empty answer returns -1,
  // after which CreateIdentity keeps this guid but sets the user id to kNewUserId.
  userId_ = reply.empty() ? registryUserId : reply;
  return reply.empty() ? -1 : 0;
}

int WebLog::CreateIdentity() {
  if (installationId_.empty()) {
    platform::Guid guid{};
    if (!platform::CoCreateGuid(&guid)) return -1;
    installationId_ = platform::Sprintf("%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                                        guid.data1, guid.data2, guid.data3, guid.data4[0],
                                        guid.data4[1], guid.data4[2], guid.data4[3], guid.data4[4],
                                        guid.data4[5], guid.data4[6], guid.data4[7]);
  }
  LookupGeoLocationIfUnknown();
  userId_ = kNewUserId;

  // Storing is best effort: the identity is handed out either way. A guid another first run
  // stored meanwhile wins (create-if-absent in one transaction), so the machine keeps one.
  platform::HKEY key = nullptr;
  if (platform::RegCreateKeyExW(platform::HKEY_LOCAL_MACHINE, kIdentityKey,
                                platform::KEY_ALL_ACCESS, &key) == platform::kRegSuccess) {
    // The callback gets the stored text, or null, and returns what to store. A non-empty stored
    // guid replaces installationId_, so memory and registry agree.
    platform::RegUpdateString(key, L"guid", [&](const std::wstring* stored) {
      if (stored && !stored->empty()) installationId_ = platform::ToAnsi(*stored);
      return platform::ToWide(installationId_);
    });
    platform::RegSetString(key, L"user_id", platform::ToWide(userId_));
    platform::RegCloseKey(key);
  }
  return 0;
}

// FetchServiceBase runs first because QueryUser builds its URL on serviceBase_; its failure is
// tolerated, as the former base still stands.
int WebLog::GetUserIdentity(const char** installationId, const char** userId) {
  FetchServiceBase();
  // Only -1 leads to CreateIdentity. After -2 the ids in memory stay as they were and the call
  // still returns 0.
  if (QueryUser() == -1 && CreateIdentity() != 0) return -1;
  if (installationId) *installationId = installationId_.c_str();
  if (userId) *userId = userId_.c_str();
  return 0;
}

int WebLog::LookupGeoLocation() {
  std::string reply;
  Get(endpoints_.geolocationUrl, reply);
  // An empty first answer ends the lookup at once; a reply that merely lacks "success" is asked
  // for again.
  if (reply.empty()) return -1;
  // The request above counts as the first, so with a limit of 5 this loop sends at most 4 more.
  for (int request = 1;
       reply.find("success") == std::string::npos && request < kGeolocationRequests; ++request) {
    reply.clear();
    Get(endpoints_.geolocationUrl, reply);
  }
  if (reply.find("success") == std::string::npos) return -1;

  // One line: success,country,countryCode,region,regionName,city,...,queried address.
  while (!reply.empty() && (reply.back() == '\n' || reply.back() == '\r')) reply.pop_back();
  // Starts with one field so that back() is valid. "success,A,B,C,D,E,F" gives seven fields:
  // location A, city E and outgoing IP F.
  std::vector<std::string> fields(1);
  for (const char c : reply) {
    if (c == ',')
      fields.emplace_back();
    else
      fields.back() += c;
  }
  location_ = fields.size() > 1 ? fields[1] : "";
  city_ = fields.size() > 5 ? fields[5] : "";
  outIp_ = fields.size() > 1 ? fields.back() : "";
  return 0;
}

// A missing city alone starts no new lookup; while either tested text is empty, each report asks
// again.
void WebLog::LookupGeoLocationIfUnknown() {
  if (outIp_.empty() || location_.empty()) LookupGeoLocation();
}

int WebLog::AddUserLog(int opId, int result, const char* resultData, int softwareId, int languageId,
                       int siteId, const char* curVersion, const char* email, int activityId,
                       int versionId) {
  // Comes before the checks, so the time is kept even when the call is refused. 7500 ticks since
  // creation give 7, which later records carry too until it is taken again.
  if (opId == kUseTimeOperation) useTime_ = (tickCount_() - creationTick_) / 1000;
  // GetUserIdentity must have filled installationId_; it only gates the call, as the URL carries
  // userId_.
  if (opId == 0 || softwareId == 0 || installationId_.empty()) return -1;

  softwareIdText_ = EightDigits(softwareId);
  const std::string useTime = useTime_ ? platform::Sprintf("%u", useTime_) : "";
  LookupGeoLocationIfUnknown();

  // Every text is form-encoded: outside text must not add or change parameters.
  const std::string url =
      serviceBase_ + "/AddUserLog?USER_ID=" + FormEncode(userId_) + "&OP_ID=" + EightDigits(opId) +
      "&SoftWareID=" + softwareIdText_ + "&RegEmail=" + FormEncode(TextOrEmpty(email)) +
      "&UseTime=" + useTime + "&Location=" + FormEncode(location_) + "&City=" + FormEncode(city_) +
      "&OutIP=" + FormEncode(outIp_) + "&LanguageId=" + EightDigits(languageId) +
      "&Result=" + EightDigits(result) + "&ResultData=" + FormEncode(TextOrEmpty(resultData)) +
      "&SiteID=" + EightDigits(siteId) + "&CurVersion=" + FormEncode(TextOrEmpty(curVersion)) +
      "&ActivityID=" + EightDigits(activityId) + "&VersionID=" + EightDigits(versionId);
  std::string reply;
  // Sent once: a retry after a lost answer could record the step twice. An empty answer counts as
  // failure.
  return Get(url, reply) && !reply.empty() ? 0 : -1;
}

int WebLog::QueryTools(const char** reply, int softwareId, int languageId) {
  // Cleared before the checks, so a text handed out earlier is gone even when this call is
  // refused; on failure *reply is not written.
  toolsReply_.clear();
  if (softwareId == 0 || languageId == 0) return -1;
  softwareIdText_ = EightDigits(softwareId);
  const std::string url = serviceBase_ + "/QueryTools?LanguageId=" + EightDigits(languageId) +
                          "&SoftWareID=" + softwareIdText_;
  if (!GetWithRetries(url, toolsReply_, kServiceAttempts)) return -1;
  if (reply) *reply = toolsReply_.c_str();
  return 0;
}

int WebLog::QueryDownloader(const char** reply, int softwareId, int languageId, int siteId) {
  // A buffer of its own, so a QueryTools text stays valid across this call.
  downloaderReply_.clear();
  if (softwareId == 0 || languageId == 0 || siteId == 0) return -1;
  softwareIdText_ = EightDigits(softwareId);
  const std::string url = serviceBase_ + "/QueryDownloader?LanguageId=" + EightDigits(languageId) +
                          "&SoftWareID=" + softwareIdText_ + "&SiteID=" + EightDigits(siteId);
  if (!GetWithRetries(url, downloaderReply_, kServiceAttempts)) return -1;
  if (reply) *reply = downloaderReply_.c_str();
  return 0;
}

int WebLog::ReportLog(int softwareId, const char* email, const char* content,
                      const char* uploadId) {
  // No identity is required here: without one USER_ID goes out empty.
  if (softwareId == 0) return -1;
  softwareIdText_ = EightDigits(softwareId);
  LookupGeoLocationIfUnknown();
  const std::string url =
      serviceBase_ + "/ReportLog?USER_ID=" + FormEncode(userId_) +
      "&SoftWareID=" + softwareIdText_ + "&Email=" + FormEncode(TextOrEmpty(email)) +
      "&OutIP=" + FormEncode(outIp_) + "&Content=" + FormEncode(TextOrEmpty(content)) +
      "&UploadID=" + FormEncode(TextOrEmpty(uploadId));
  std::string reply;
  return Get(url, reply) && !reply.empty() ? 0 : -1;
}

int WebLog::SendAnalyticsEvent(const char* propertyId, const char* appName, const char* appVersion,
                               const char* category, const char* action, const char* label,
                               const char* dimensions) {
  const auto missing = [](const char* text) { return !text || !*text; };
  if (missing(propertyId) || missing(appName) || missing(appVersion) || missing(category) ||
      missing(action) || missing(dimensions))
    return -2;
  // dimensions is appended as it is, so the caller must start it with '&' and encode its values.
  const std::string body = "v=1&tid=" + FormEncode(propertyId) +
                           "&cid=" + FormEncode(MakeClientId()) +
                           "&t=event&ec=" + FormEncode(category) + "&ea=" + FormEncode(action) +
                           "&el=" + FormEncode(TextOrEmpty(label)) + "&an=" + FormEncode(appName) +
                           "&av=" + FormEncode(appVersion) + dimensions;
  // Post is tested first, since status() stays 200 after a failed request.
  if (postClient_.Post(endpoints_.analyticsCollectorUrl, "", body) != 0 ||
      postClient_.status() != 200 || postClient_.reply().empty())
    return -1;
  // A reply under three characters is handled as well: "GI" compares unequal and gives -3.
  return postClient_.reply().compare(0, 3, "GIF") == 0 ? 0 : -3;
}

}  // namespace weblog
