/*
 * Queues usage events and sends them in order from one sender thread, which shares a State with
 * the reporter. A queued event goes from reportEvent through the locked queue to send, which adds
 * the product and system dimensions and calls the web-log object. An immediate event skips the
 * queue and calls send on the caller's thread. At destruction the reporter sets stopping, wakes
 * the sender, gives it a limited time to empty the queue, and joins it.
 */
#include "telemetry/user_log.h"

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <optional>

#include "platform/paths.h"
#include "platform/settings.h"
#include "platform/sync.h"
#include "service_addresses.h"
#include "sysinfo/channel.h"
#include "sysinfo/probes.h"
#include "web_log_object.h"
#include "weblog/web_log.h"

namespace {

constexpr char kLockName[] = "UserLogMutex";
constexpr int kLockWaitMs = 200;
constexpr int kIdlePollMs = 500;
constexpr int kIdentityAttempts = 3;
constexpr char kAppName[] = "Downloader";
constexpr char kStartCategory[] = "DownloaderInfo00";
constexpr char kStartAction[] = "launchDownloader001";
constexpr char kUnknown[] = "Unknown";

struct UserLogEvent {
  std::string category, action, label;
};

std::string PropertyIdSetting() {
  const std::string value = platform::EnvironmentSetting("INSTALLER_ANALYTICS_PROPERTY_ID");
  return value.empty() ? build_settings::kAnalyticsPropertyId : value;
}

}  // namespace

// The texts gathered in the constructor do not change afterwards, so both threads read them
// without a lock. The product values, the queue, the sending and the shutdown flags each have
// their own lock.
struct CUserLog::State {
  State(std::string propertyIdText, IWebLog* webLogObject)
      : propertyId(std::move(propertyIdText)),
        programVersion(sysinfo::GetFileVersionString(platform::GetExecutablePath())),
        osText(sysinfo::GetOsName() + sysinfo::OsWidthText()),
        webLog(webLogObject),
        lock(kLockName, true) {
    const std::string locale = sysinfo::GetSystemLocaleName();
    const auto separator = locale.find('_');
    // "English_United States" splits into "English" and "United States".
    localeLanguage = separator == std::string::npos ? kUnknown : locale.substr(0, separator);
    localeCountry = separator == std::string::npos ? kUnknown : locale.substr(separator + 1);
  }
  // Runs when the last holder, reporter or sender thread, lets go of the State.
  ~State() { DestroyExportObj(webLog); }

  // The queue's lock: a named event, free when set. False when not obtained within 200 ms.
  bool takeLock() {
    return lock.valid() && lock.wait(kLockWaitMs) == platform::WaitResult::Acquired;
  }
  // No guard object does this, so each successful takeLock needs its own call here.
  void releaseLock() { lock.set(); }

  void enqueue(UserLogEvent event) {
    if (!takeLock()) return;
    queue.push_back(std::move(event));
    releaseLock();
  }

  std::string dimensions() const {
    int site;
    std::string product, url;
    {
      // Copies the three values together, so they come from the same setProductInfo call, and the
      // slower encoding below runs without the lock.
      const std::lock_guard<std::mutex> guard(productMutex);
      site = siteId;
      product = productName;
      url = downloadUrl;
    }
    using weblog::FormEncode;
    return "&cd1=" + FormEncode(programVersion) +
           "&cd2=" + FormEncode(sysinfo::GetTrafficType(site)) +
           "&cd3=" + FormEncode(sysinfo::GetChannelCode(site, url)) +
           "&cd4=" + FormEncode(product) + "&cd5=" + FormEncode(localeCountry) +
           "&cd6=" + FormEncode(localeLanguage) + "&cd7=" + FormEncode(osText);
  }

  // One request at a time on the web-log object's POST client, whoever sends.
  int send(const UserLogEvent& event) {
    // Built when the send starts, not when the event was queued, so an event queued before
    // setProductInfo can still carry the later product values. Doing it before taking sendMutex
    // keeps the two locks from nesting.
    const std::string dimensionsText = dimensions();
    const std::lock_guard<std::mutex> guard(sendMutex);
    return webLog->SendAnalyticsEvent(propertyId.c_str(), kAppName, programVersion.c_str(),
                                      event.category.c_str(), event.action.c_str(),
                                      event.label.c_str(), dimensionsText.c_str());
  }

  const std::string propertyId;
  const std::string programVersion;
  const std::string osText;
  std::string localeLanguage, localeCountry;
  IWebLog* const webLog;

  mutable std::mutex productMutex;
  int siteId = 0;
  std::string productName, downloadUrl;

  platform::NamedEvent lock;
  std::deque<UserLogEvent> queue;  // touched only while lock is held

  std::mutex sendMutex;

  // Guards stopping and senderDone. The signal serves both ways: the destructor wakes the sender,
  // and the sender announces that it is done.
  std::mutex lifeMutex;
  std::condition_variable lifeSignal;
  bool stopping = false;
  bool senderDone = false;
};

CUserLog& CUserLog::getInstance() {
  static CUserLog instance(PropertyIdSetting(), CreateExportObj());
  return instance;
}

// The State must exist before the thread starts with a copy of its pointer, so state_ has to stay
// declared ahead of sender_.
CUserLog::CUserLog(std::string propertyId, IWebLog* webLog)
    : state_(std::make_shared<State>(std::move(propertyId), webLog)),
      sender_(senderThread, state_) {}

CUserLog::~CUserLog() {
  std::unique_lock<std::mutex> guard(state_->lifeMutex);
  state_->stopping = true;
  state_->lifeSignal.notify_all();
  const bool done = state_->lifeSignal.wait_for(guard, std::chrono::milliseconds(kDrainLimitMs),
                                                [&] { return state_->senderDone; });
  // The sender needs this mutex to finish, so holding it during the join would deadlock.
  guard.unlock();
  // A send can take longer than the drain (20 s against 10 s): end it rather than leave the
  // sender inside libcurl while the process exits. What is still queued is dropped.
  if (!done && state_->webLog) state_->webLog->CancelTransfers();
  sender_.join();
}

void CUserLog::setProductInfo(int siteId, const std::string& productName,
                              const std::string& downloadUrl) {
  const std::lock_guard<std::mutex> guard(state_->productMutex);
  state_->siteId = siteId;
  state_->productName = productName;
  state_->downloadUrl = downloadUrl;
}

int CUserLog::reportEvent(const std::string& category, const std::string& action,
                          const std::string& label, bool sendNow) {
  if (!sendNow) {
    state_->enqueue({category, action, label});
    return 0;
  }
  if (!state_->webLog) return -1;
  return state_->send({category, action, label});
}

std::string CUserLog::buildCustomDimensions() const { return state_->dimensions(); }

void CUserLog::senderThread(std::shared_ptr<State> state) {
  if (state->webLog) {
    // Creates or refreshes the installation's identity before the first hit.
    for (int attempt = 0; attempt < kIdentityAttempts; ++attempt) {
      const char* installationId = nullptr;
      const char* userId = nullptr;
      // Stops at the first success; three failures do not keep events from being sent.
      if (state->webLog->GetUserIdentity(&installationId, &userId) == 0) break;
    }
  }
  // Events queued by callers during the identity step go out ahead of this one.
  state->enqueue({kStartCategory, kStartAction, ""});

  // Takes one event per pass and releases the queue before sending, so a slow request does not
  // block callers. stopping is examined only when the queue is empty or its lock is busy, so
  // waiting events are sent before the loop ends.
  for (;;) {
    std::optional<UserLogEvent> event;
    if (state->takeLock()) {
      if (!state->queue.empty()) {
        event = std::move(state->queue.front());
        state->queue.pop_front();
      }
      state->releaseLock();
    } else if (state->lock.valid()) {
      // Busy for 200 ms: try again, unless asked to stop (a lock never released costs the
      // queued events, not a hung exit).
      const std::lock_guard<std::mutex> guard(state->lifeMutex);
      if (state->stopping) break;
      continue;
    }
    if (event) {
      if (state->webLog) state->send(*event);
      continue;
    }
    std::unique_lock<std::mutex> guard(state->lifeMutex);
    if (state->stopping) break;
    // Only shutdown signals this wait. A newly queued event does not, so it may sit for up to 500
    // ms.
    state->lifeSignal.wait_for(guard, std::chrono::milliseconds(kIdlePollMs),
                               [&] { return state->stopping; });
  }
  const std::lock_guard<std::mutex> guard(state->lifeMutex);
  state->senderDone = true;
  state->lifeSignal.notify_all();
}
