// The C exports of the shared library. Nothing else is visible outside it.
#include <memory>
#include <new>
#include <thread>

#include "web_log_object.h"

namespace {

// One NSISLog call: establishes the identity on the call's own object and records the step.
// The thread owns the object, so nothing it uses can be freed under it.
void RecordStep(std::unique_ptr<weblog::WebLog> object, int opId, int softwareId, int languageId,
                int siteId) {
  try {
    const char* installationId = nullptr;
    const char* userId = nullptr;
    for (int attempt = 0; attempt < 3 && !installationId && !userId; ++attempt)
      object->GetUserIdentity(&installationId, &userId);
    if (!installationId && !userId) return;
    object->AddUserLog(opId, 1, "", softwareId, languageId, siteId, "", "", 0, 0);
  } catch (...) {
    // Out of memory on a fire-and-forget record: nothing to report it to.
  }
}

}  // namespace

extern "C" {

IWebLog* CreateExportObjWithEndpoints(const WebLogEndpoints* endpoints) {
  try {
    return new weblog::WebLog(weblog::ResolveEndpoints(endpoints));
  } catch (...) {
    return nullptr;
  }
}

IWebLog* CreateExportObj() { return CreateExportObjWithEndpoints(nullptr); }

void DestroyExportObj(IWebLog* object) { delete object; }

int NSISLog(int opId, int softwareId, int languageId, int siteId) {
  try {
    auto object = std::make_unique<weblog::WebLog>(weblog::ResolveEndpoints(nullptr));
    std::thread(RecordStep, std::move(object), opId, softwareId, languageId, siteId).detach();
  } catch (...) {
    // No memory or no thread: the step goes unrecorded, as a failed request would.
  }
  return 0;
}

}  // extern "C"
