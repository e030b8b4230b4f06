// The process-wide usage reporter: queues usage events and sends each as an analytics hit from
// its own sender thread, or at once on the caller's thread when asked to.
#pragma once

#include <memory>
#include <string>
#include <thread>

#include "telemetry/usage_events.h"

class IWebLog;

class CUserLog final : public IUsageEventSink {
 public:
  // The first call constructs the reporter (once, also under concurrent first calls) with the
  // build's analytics property id (INSTALLER_ANALYTICS_PROPERTY_ID in the environment overrides
  // it) and a web-log object from CreateExportObj.
  static CUserLog& getInstance();

  // Takes ownership of webLog (may be null: queued events are then discarded and immediate ones
  // give -1) and starts the sender thread.
  CUserLog(std::string propertyId, IWebLog* webLog);
  // Lets the sender thread send what was queued before, waiting for it at most kDrainLimitMs;
  // then cancels the send in progress and joins the sender, so the web-log object is destroyed
  // only once no send can use it any more.
  ~CUserLog() override;
  CUserLog(const CUserLog&) = delete;
  CUserLog& operator=(const CUserLog&) = delete;

  // How long the reporter may hold up the end of the process: the drain at destruction, and
  // all immediate sends together (callers send immediately just before the process ends).
  static constexpr int kDrainLimitMs = 10000;

  // productName is UTF-8; downloadUrl is in the ANSI code page.
  void setProductInfo(int siteId, const std::string& productName, const std::string& downloadUrl);
  // sendNow false: queues the event and returns 0 (also when it had to be dropped because the
  // queue's lock was not free within 200 ms). sendNow true: sends it now and returns the result
  // of the send, -1 without a web-log object. Immediate sends wait for a send in progress and
  // take together at most kDrainLimitMs; past it the transfer under way is cancelled, the send
  // gives -1, and so does every later send, queued events included.
  int reportEvent(const std::string& category, const std::string& action, const std::string& label,
                  bool sendNow) override;
  // "&cd1=...&cd7=...", each value form-encoded, from the current product values.
  std::string buildCustomDimensions() const;

 private:
  struct State;
  static void senderThread(std::shared_ptr<State> state);

  // Shared with the sender thread, which may outlive the reporter when a send hangs.
  std::shared_ptr<State> state_;
  std::thread sender_;
};
