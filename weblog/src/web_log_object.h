// WebLog: the object behind IWebLog. The shared library exports it through C functions
// (exports.cpp); tests link this part statically to reach the operations IWebLog does not list.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "http_post_client.h"
#include "platform/clock.h"
#include "weblog/web_log.h"

namespace weblog {

// Addresses an object talks to, resolved once when it is created.
struct Endpoints {
  std::string serviceBase;  // no trailing '/'
  std::string serviceLocatorUrl;
  std::string geolocationUrl;
  std::string analyticsCollectorUrl;
};

// Each member: the given one when not null, else the environment variable of the build
// setting's name when set and not empty, else the build setting.
Endpoints ResolveEndpoints(const WebLogEndpoints* given);

// Letters, digits and "-_.~" unchanged, space as '+', every other byte as %XX (upper case).
std::string FormEncode(const std::string& text);

class WebLog : public IWebLog {
 public:
  using TickSource = std::uint32_t (*)();
  // tickCount measures the use time (tests give a clock of their own).
  explicit WebLog(Endpoints endpoints, TickSource tickCount = &platform::GetTickCount);
  ~WebLog() override = default;
  WebLog(const WebLog&) = delete;
  WebLog& operator=(const WebLog&) = delete;

  int AddUserLog(int opId, int result, const char* resultData, int softwareId, int languageId,
                 int siteId, const char* curVersion, const char* email, int activityId,
                 int versionId) override;
  int GetUserIdentity(const char** installationId, const char** userId) override;
  int QueryTools(const char** reply, int softwareId, int languageId) override;
  int QueryDownloader(const char** reply, int softwareId, int languageId, int siteId) override;
  int ReportLog(int softwareId, const char* email, const char* content,
                const char* uploadId) override;
  int SendAnalyticsEvent(const char* propertyId, const char* appName, const char* appVersion,
                         const char* category, const char* action, const char* label,
                         const char* dimensions) override;
  void CancelTransfers() override;

  // Asks the locator file for the service base: 0, or -1 (base unchanged) after three failures.
  int FetchServiceBase();
  // Reads the identity from the registry and asks the service for the user id: 0 found,
  // -1 registry incomplete or the service knows no user, -2 the service could not be reached.
  int QueryUser();
  // Makes a new installation id when there is none, user id "1001", and stores both.
  int CreateIdentity();
  // Fills location, city and outIp from the geolocation CSV: 0, or -1 with them unchanged.
  int LookupGeoLocation();

  const std::string& serviceBase() const { return serviceBase_; }
  const std::string& outIp() const { return outIp_; }
  const std::string& location() const { return location_; }
  const std::string& city() const { return city_; }

 private:
  // HttpGet into reply, ended when the transfers are cancelled.
  bool Get(const std::string& url, std::string& reply);
  // Get into reply (emptied before each attempt), up to attempts times until one succeeds.
  bool GetWithRetries(const std::string& url, std::string& reply, int attempts);
  void LookupGeoLocationIfUnknown();

  std::string installationId_;
  std::string userId_;
  std::string outIp_;
  std::string location_;
  std::string city_;
  TickSource tickCount_;
  std::uint32_t useTime_ = 0;
  std::uint32_t creationTick_ = 0;
  std::string softwareIdText_;
  std::string serviceBase_;
  std::string toolsReply_;
  std::string downloaderReply_;
  Endpoints endpoints_;
  std::atomic<bool> cancelled_{false};
  HttpPostClient postClient_{&cancelled_};
};

}  // namespace weblog
