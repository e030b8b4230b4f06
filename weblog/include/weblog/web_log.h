// The web-log object: client of the maker's usage service and of the analytics collector.
// Other programs reach it through the C exports below (dlopen the library, then dlsym).
#pragma once

#include <cstdint>

// Operations of the object, in table order. Every operation returns 0 on success. Texts handed
// out through out-arguments belong to the object and stay valid until the same operation runs
// again or the object is destroyed. Not safe for concurrent calls on one object.
class IWebLog {
 public:
  virtual int AddUserLog(int opId, int result, const char* resultData, int softwareId,
                         int languageId, int siteId, const char* curVersion, const char* email,
                         int activityId, int versionId) = 0;
  virtual int GetUserIdentity(const char** installationId, const char** userId) = 0;
  virtual int QueryTools(const char** reply, int softwareId, int languageId) = 0;
  virtual int QueryDownloader(const char** reply, int softwareId, int languageId, int siteId) = 0;
  virtual int ReportLog(int softwareId, const char* email, const char* content,
                        const char* uploadId) = 0;
  virtual int SendAnalyticsEvent(const char* propertyId, const char* appName,
                                 const char* appVersion, const char* category, const char* action,
                                 const char* label, const char* dimensions) = 0;

  virtual ~IWebLog() = default;

  // Ends the request in progress at once and makes every later one fail, for an owner that must
  // stop (its thread is then joined before the object is destroyed). Safe from any thread.
  // Appended after the operations above, so programs built before it keep their table.
  virtual void CancelTransfers() = 0;
};

// Addresses of the outside services the object talks to. Defaults are the build settings;
// each can be overridden for the process by an environment variable of the same name as the
// build setting (INSTALLER_SERVICE_BASE, INSTALLER_SERVICE_LOCATOR_URL,
// INSTALLER_GEOLOCATION_URL, INSTALLER_ANALYTICS_COLLECTOR_URL), which is how tests and demos
// point an unmodified binary at a local stand-in.
struct WebLogEndpoints {
  const char* serviceBase;  // no trailing '/'
  const char* serviceLocatorUrl;
  const char* geolocationUrl;
  const char* analyticsCollectorUrl;
};

extern "C" {
// Uses the default endpoints. Null when the object cannot be made.
__attribute__((visibility("default"))) IWebLog* CreateExportObj();
// Null ignored.
__attribute__((visibility("default"))) void DestroyExportObj(IWebLog* object);
// Starts a thread on a fresh object that establishes the identity and records opId; returns 0.
__attribute__((visibility("default"))) int NSISLog(int opId, int softwareId, int languageId,
                                                   int siteId);
// Same as CreateExportObj with explicit endpoints (null members take the defaults).
__attribute__((visibility("default"))) IWebLog* CreateExportObjWithEndpoints(
    const WebLogEndpoints* endpoints);
}
