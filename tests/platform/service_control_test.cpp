// Stopping a service: the steps and their result codes with the fake manager, and systemd's
// D-Bus interface against a stand-in systemd on a private bus.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/fake_service_manager.h"
#include "platform/service_control.h"
#include "private_bus.h"

namespace {

using namespace platform;
using namespace std::chrono_literals;

// The wait for a stop lasts at most two seconds, with 5 ms between queries, so cases that stop
// finish quickly.
const ServiceStopTiming kQuick{2000ms, 5ms};

// Runs StopService against scripted managers and compares both the result and the exact calls. The
// calls show that a failed step ends the sequence: a refused stop, for instance, is not followed
// by another query.
TEST(StopService, AnswersTheStepThatFailed) {
  using S = ServiceState;
  const struct {
    const char* label;
    bool connects;
    bool known;
    // The answers QueryState gives, in order. An empty list makes the first query fail, while
    // nullopt stands for a service that no longer answers. The first is an error, but after a stop
    // request the second counts as stopped.
    std::vector<std::optional<S>> states;
    bool stopAccepted;
    int result;
    // The expected calls in order. In the case that stops, the four states account for one query
    // before RequestStop and three after it.
    std::vector<std::string> calls;
  } cases[] = {
      {"no manager", false, true, {S::Running}, true, kServiceManagerUnavailable, {"Connect"}},
      {"unknown",
       true,
       false,
       {S::Running},
       true,
       kServiceOpenFailed,
       {"Connect", "OpenService Svc"}},
      {"unreadable",
       true,
       true,
       {},
       true,
       kServiceStatusUnreadable,
       {"Connect", "OpenService Svc", "QueryState"}},
      {"stopped",
       true,
       true,
       {S::Stopped},
       true,
       kServiceStopDone,
       {"Connect", "OpenService Svc", "QueryState"}},
      {"stopping",
       true,
       true,
       {S::Stopping},
       true,
       kServiceStopDone,
       {"Connect", "OpenService Svc", "QueryState"}},
      {"starting",
       true,
       true,
       {S::Other},
       true,
       kServiceStopDone,
       {"Connect", "OpenService Svc", "QueryState"}},
      {"stop refused",
       true,
       true,
       {S::Running},
       false,
       kServiceStopRefused,
       {"Connect", "OpenService Svc", "QueryState", "RequestStop"}},
      {"stops",
       true,
       true,
       {S::Running, S::Stopping, S::Stopping, S::Stopped},
       true,
       kServiceStopDone,
       {"Connect", "OpenService Svc", "QueryState", "RequestStop", "QueryState", "QueryState",
        "QueryState"}},
      {"gone while stopping",
       true,
       true,
       {S::Running, std::nullopt},
       true,
       kServiceStopDone,
       {"Connect", "OpenService Svc", "QueryState", "RequestStop", "QueryState"}},
  };
  for (const auto& c : cases) {
    // A fresh manager for each case, so the recorded calls and remaining states of one do not run
    // into the next.
    FakeServiceManager manager;
    manager.connects = c.connects;
    if (c.known) manager.services = {"Svc"};
    manager.states = c.states;
    manager.stopAccepted = c.stopAccepted;
    EXPECT_EQ(StopService(manager, "Svc", kQuick), c.result) << c.label;
    EXPECT_EQ(manager.calls, c.calls) << c.label;
  }
}

TEST(StopService, WaitForAServiceThatNeverStopsIsBounded) {
  FakeServiceManager manager;
  manager.services = {"Svc"};
  manager.states = {ServiceState::Running, ServiceState::Stopping};
  // Running out of time is still reported as done: the result says that the stop was accepted, not
  // that the service has ended.
  EXPECT_EQ(StopService(manager, "Svc", {100ms, 5ms}), kServiceStopDone);
  // Connect, OpenService, QueryState and RequestStop make four calls, so six means at least two
  // queries while waiting. About twenty would fit into 100 ms, and the low figure leaves room for
  // a slow machine.
  EXPECT_GE(manager.calls.size(), 6u);  // it kept asking until the bound
}

class SystemdServiceTest : public ::testing::Test {
 protected:
  int Stop(const DbusStandIn&, const std::string& name) {
    auto manager = MakeSystemdServiceManager(bus_.address());
    return StopService(*manager, name, kQuick);
  }
  // The calls the stand-in answered, until it is quiet for a moment.
  static std::vector<std::string> Calls(DbusStandIn& standIn) {
    // An empty line means that nothing arrived in time. Lines are consumed as they are read, so
    // the next call reports only what happened since.
    std::vector<std::string> calls;
    for (std::string line = standIn.nextLine(300); !line.empty(); line = standIn.nextLine(300))
      calls.push_back(line);
    return calls;
  }

  PrivateBus bus_;
};

TEST_F(SystemdServiceTest, StopsARunningUnitAndWaitsForIt) {
  // The running unit takes stopsafter=2, and three reads of its state are expected after StopUnit,
  // the last of which finds it stopped.
  DbusStandIn systemd(bus_, {"systemd", "LumarestWinAdService.service=active,stopsafter=2",
                             "Idle.service=inactive"});
  EXPECT_EQ(Stop(systemd, "LumarestWinAdService"), kServiceStopDone);
  const std::string get = "Get LumarestWinAdService.service ActiveState";
  EXPECT_EQ(Calls(systemd), (std::vector<std::string>{
                                "GetUnit LumarestWinAdService.service", get,
                                "StopUnit LumarestWinAdService.service replace", get, get, get}));

  // An inactive unit needs no StopUnit; a single look at its state is enough.
  EXPECT_EQ(Stop(systemd, "Idle"), kServiceStopDone);
  EXPECT_EQ(Calls(systemd),
            (std::vector<std::string>{"GetUnit Idle.service", "Get Idle.service ActiveState"}));
}

TEST_F(SystemdServiceTest, FailedStepsGiveTheirCodes) {
  DbusStandIn systemd(
      bus_, {"systemd", "Unreadable.service=active,getfails", "Odd.service=active,badtype",
             "Refusing.service=active,stopfails", "Vanishing.service=active,vanishes"});
  EXPECT_EQ(Stop(systemd, "Missing"), kServiceOpenFailed);
  EXPECT_EQ(Stop(systemd, "Unreadable"), kServiceStatusUnreadable);
  EXPECT_EQ(Stop(systemd, "Odd"), kServiceStatusUnreadable);
  EXPECT_EQ(Stop(systemd, "Refusing"), kServiceStopRefused);
  // A unit that disappears once it has been asked to stop has reached the wanted end, so this is a
  // success.
  EXPECT_EQ(Stop(systemd, "Vanishing"), kServiceStopDone);
  // Empties the record of the calls made so far. Without this, the check below for no calls at all
  // would see them.
  Calls(systemd);

  // Names outside systemd's character set never reach the bus.
  for (const char* name : {"../etc/x", "a b", "", "x\ny"})
    EXPECT_EQ(Stop(systemd, name), kServiceOpenFailed) << name;
  EXPECT_EQ(Calls(systemd), std::vector<std::string>{});

  // Nothing listens at this address, so the very first step, connecting, fails.
  auto nowhere = MakeSystemdServiceManager("unix:path=/nonexistent/lumarest-bus");
  EXPECT_EQ(StopService(*nowhere, "Svc", kQuick), kServiceManagerUnavailable);
}

}  // namespace
