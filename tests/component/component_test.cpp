#include "component/component.h"

#include <atomic>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "component/anti_freeze.h"
#include "gtest/gtest.h"
#include "platform/sync.h"
#include "stack/platform_stack.h"
#include "stack/stack_posix.h"

namespace proxytest {
namespace {

// Counts the stacks made and freed, so the shared stack's lifetime can be seen.
class CountingStack : public TStackPosix {
 public:
  CountingStack() { ++made; }
  ~CountingStack() override { ++freed; }
  static std::unique_ptr<TStack> Make() { return std::make_unique<CountingStack>(); }
  static std::unique_ptr<TStack> Fail() { throw std::runtime_error("no stack"); }
  static inline std::atomic<int> made{0};
  static inline std::atomic<int> freed{0};
};

class SharedStackTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(TComponent::LiveComponentCount(), 0) << "a component outlived its test";
    CountingStack::made = 0;
    CountingStack::freed = 0;
    SetActiveStackClass(&CountingStack::Make);
  }
  void TearDown() override { SetActiveStackClass(nullptr); }
};

TEST_F(SharedStackTest, FirstComponentMakesTheStackAndTheLastFreesIt) {
  EXPECT_EQ(SharedStack(), nullptr);
  auto first = std::make_unique<TComponent>();
  TStack* stack = SharedStack();
  ASSERT_NE(stack, nullptr);
  auto second = std::make_unique<TComponent>();
  EXPECT_EQ(SharedStack(), stack);
  first.reset();
  EXPECT_EQ(SharedStack(), stack);
  second.reset();
  EXPECT_EQ(SharedStack(), nullptr);
  EXPECT_EQ(CountingStack::made, 1);
  EXPECT_EQ(CountingStack::freed, 1);

  // A later component makes a new one.
  TComponent again;
  EXPECT_NE(SharedStack(), nullptr);
  EXPECT_EQ(CountingStack::made, 2);
}

TEST_F(SharedStackTest, OwnedComponentsKeepTheStackUntilTheyGo) {
  auto owner = std::make_unique<TComponent>();
  new TComponent(owner.get());
  EXPECT_EQ(TComponent::LiveComponentCount(), 2);
  owner.reset();
  EXPECT_EQ(TComponent::LiveComponentCount(), 0);
  EXPECT_EQ(SharedStack(), nullptr);
  EXPECT_EQ(CountingStack::freed, 1);
}

TEST_F(SharedStackTest, ComponentsComeAndGoOnManyThreads) {
  std::vector<std::thread> threads;
  for (int index = 0; index < 8; ++index) {
    threads.emplace_back([] {
      for (int round = 0; round < 200; ++round) {
        TComponent component;
        EXPECT_NE(SharedStack(), nullptr);
      }
    });
  }
  for (std::thread& thread : threads)
    thread.join();
  EXPECT_EQ(TComponent::LiveComponentCount(), 0);
  EXPECT_EQ(SharedStack(), nullptr);
  EXPECT_EQ(CountingStack::made, CountingStack::freed);
}

TEST_F(SharedStackTest, AFailedStackLeavesNoComponentCounted) {
  SetActiveStackClass(&CountingStack::Fail);
  EXPECT_THROW(TComponent(), std::runtime_error);
  EXPECT_EQ(TComponent::LiveComponentCount(), 0);
  SetActiveStackClass(&CountingStack::Make);
  TComponent component;
  EXPECT_NE(SharedStack(), nullptr);
}

TEST(ComponentStatusTest, TextsAreFormattedWithTheArgument) {
  TComponent component;
  std::vector<std::pair<TStatus, std::string>> seen;
  component.OnStatus = [&](TComponent* sender, TStatus status, const std::string& text) {
    EXPECT_EQ(sender, &component);
    seen.emplace_back(status, text);
  };
  component.ReportStatus(hsResolving, "alpha");
  component.ReportStatus(hsConnecting, "127.0.0.1");
  component.ReportStatus(hsDisconnected);
  component.ReportStatus(hsStatusText);
  component.ReportStatus(hsConnected, "ignored");
  const std::vector<std::pair<TStatus, std::string>> expected = {
      {hsResolving, "Resolving hostname alpha."},
      {hsConnecting, "Connecting to 127.0.0.1."},
      {hsDisconnected, "Disconnected."},
      {hsStatusText, ""},
      {hsConnected, "Connected."}};
  EXPECT_EQ(seen, expected);
}

TEST(ComponentWorkTest, NestedWorkFiresOnlyTheOutermostPairWithRunningTotals) {
  TComponent component;
  std::vector<std::string> events;
  component.OnWorkBegin = [&](TComponent*, TWorkMode mode, int32_t maximum) {
    events.push_back("begin " + std::to_string(mode) + " " + std::to_string(maximum));
  };
  component.OnWork = [&](TComponent*, TWorkMode mode, int32_t count) {
    events.push_back("work " + std::to_string(mode) + " " + std::to_string(count));
  };
  component.OnWorkEnd = [&](TComponent*, TWorkMode mode) {
    events.push_back("end " + std::to_string(mode));
  };
  component.ReportWork(wmRead, 5);  // no open work: nothing
  component.StartWork(wmRead, 100);
  component.StartWork(wmRead, 50);
  component.ReportWork(wmRead, 30);
  component.StartWork(wmWrite, 7);  // independent of the read work
  component.ReportWork(wmWrite, 7);
  component.FinishWork(wmWrite);
  component.FinishWork(wmRead);
  component.ReportWork(wmRead, 20);
  component.FinishWork(wmRead);
  component.ReportWork(wmRead, 1);
  const std::vector<std::string> expected = {"begin 0 100", "work 0 30", "begin 1 7", "work 1 7",
                                             "end 1",       "work 0 50", "end 0"};
  EXPECT_EQ(events, expected);
}

// Several listeners of one component's steps, each with a subscription that keeps it.
TEST(ComponentPhaseTest, EveryListenerHearsEachReportUntilItsSubscriptionGoes) {
  TComponent component;
  std::vector<std::string> heard;
  auto listen = [&](const std::string& who) {
    return component.OnPhase.Add([&heard, who](TComponent* sender, const TPhaseReport& report) {
      EXPECT_NE(sender, nullptr);
      heard.push_back(who + " " + PhaseName(report.Phase));
    });
  };
  TPhaseSubscription first = listen("first");
  std::optional<TPhaseSubscription> second = listen("second");
  {
    TPhaseSubscription third = listen("third");
    TPhaseScope(component, phResolve, "alpha").Succeed();
  }
  second.reset();
  component.ReportPhase(TPhaseReport{});
  // Moved, the subscription still holds its listener; cancelled, it holds none.
  TPhaseSubscription moved = std::move(first);
  EXPECT_TRUE(moved.Active());
  component.ReportPhase(TPhaseReport{});
  moved.Cancel();
  EXPECT_FALSE(moved.Active());
  component.ReportPhase(TPhaseReport{});
  const std::vector<std::string> expected = {"first name resolution",  "second name resolution",
                                             "third name resolution",  "first name resolution",
                                             "second name resolution", "third name resolution",
                                             "first name resolution",  "first name resolution"};
  EXPECT_EQ(heard, expected);
  EXPECT_TRUE(component.OnPhase.Empty());
}

// A listener that raises (the diagnosis stops a click so) does not keep the listeners after it,
// nor the relay's, from hearing the report; its exception reaches the reporter afterwards.
TEST(ComponentPhaseTest, AListenerThatRaisesLetsTheOthersHearFirst) {
  TComponent relay;
  TComponent component;
  component.SetPhaseRelay(&relay);
  int heard = 0;
  TPhaseSubscription raising = component.OnPhase.Add(
      [](TComponent*, const TPhaseReport&) { throw std::runtime_error("stop here"); });
  TPhaseSubscription after =
      component.OnPhase.Add([&](TComponent*, const TPhaseReport&) { ++heard; });
  TPhaseSubscription on_relay = relay.OnPhase.Add([&](TComponent* sender, const TPhaseReport&) {
    EXPECT_EQ(sender, &component);
    ++heard;
  });
  EXPECT_THROW(component.ReportPhase(TPhaseReport{}), std::runtime_error);
  EXPECT_EQ(heard, 2);
}

// Listeners may come and go while a report is delivered, and a subscription may outlive the
// component it listens to.
TEST(ComponentPhaseTest, ListenersComeAndGoWhileTold) {
  int late_heard = 0;
  TPhaseSubscription outliving;
  {
    TComponent component;
    TPhaseSubscription late;
    TPhaseSubscription cancelled;
    // Told first, it cancels the one after it and adds one of its own.
    TPhaseSubscription adding = component.OnPhase.Add([&](TComponent*, const TPhaseReport&) {
      cancelled.Cancel();
      if (!late.Active()) {
        late = component.OnPhase.Add([&](TComponent*, const TPhaseReport&) { ++late_heard; });
      }
    });
    cancelled = component.OnPhase.Add(
        [&](TComponent*, const TPhaseReport&) { ADD_FAILURE() << "cancelled, yet told"; });
    outliving = component.OnPhase.Add([](TComponent*, const TPhaseReport&) {});
    component.ReportPhase(TPhaseReport{});
    EXPECT_EQ(late_heard, 0);  // added while told: hears the next report
    component.ReportPhase(TPhaseReport{});
    EXPECT_EQ(late_heard, 1);
    EXPECT_TRUE(outliving.Active());
  }
  EXPECT_FALSE(outliving.Active());
  outliving.Cancel();
}

class CountingHook : public TAntiFreezeBase {
 public:
  void KeepResponsive() override { ++calls; }
  int calls = 0;
};

TEST(AntiFreezeTest, HookRunsOnlyWhenActiveOnTheMainThreadAndIdleAsAsked) {
  platform::SetMainThread();
  EXPECT_FALSE(TAntiFreezeBase::IsHookActive());
  CountingHook hook;
  EXPECT_TRUE(TAntiFreezeBase::IsHookActive());

  TAntiFreezeBase::RunHook(false, false);  // OnlyWhenIdle: not idle, nothing
  EXPECT_EQ(hook.calls, 0);
  TAntiFreezeBase::RunHook(true, false);
  TAntiFreezeBase::RunHook(false, true);
  EXPECT_EQ(hook.calls, 2);
  hook.OnlyWhenIdle = false;
  TAntiFreezeBase::RunHook(false, false);
  EXPECT_EQ(hook.calls, 3);

  std::thread other([] {
    EXPECT_FALSE(TAntiFreezeBase::IsHookActive());
    TAntiFreezeBase::RunHook(true, true);
  });
  other.join();
  EXPECT_EQ(hook.calls, 3);

  hook.Active = false;
  EXPECT_FALSE(TAntiFreezeBase::IsHookActive());
  TAntiFreezeBase::RunHook(true, true);
  EXPECT_EQ(hook.calls, 3);
}

TEST(AntiFreezeTest, ANewHookReplacesTheOldAndDestroyingClears) {
  platform::SetMainThread();
  CountingHook first;
  {
    CountingHook second;
    EXPECT_EQ(TAntiFreezeBase::Hook(), &second);
  }
  EXPECT_EQ(TAntiFreezeBase::Hook(), nullptr);
  EXPECT_FALSE(TAntiFreezeBase::IsHookActive());
}

class CountingWindowHook : public TCancellableAntiFreeze {
 public:
  std::vector<std::string> seen;

 protected:
  void ProcessPendingEvents() override { seen.push_back("events"); }
};

// The window's events go first, so the cancel they carry is acted on in the same run; the mark
// holds for every later run until it is cleared.
TEST(AntiFreezeTest, AMarkedCancelClosesAndRaisesOnEveryRunUntilCleared) {
  platform::SetMainThread();
  CountingWindowHook hook;
  hook.OnCancel = [&hook] { hook.seen.push_back("close"); };
  hook.KeepResponsive();
  hook.RequestCancel();
  EXPECT_THROW(hook.KeepResponsive(), ECancelled);
  EXPECT_THROW(TAntiFreezeBase::RunHook(true, false), ECancelled);
  hook.ClearCancel();
  hook.KeepResponsive();
  EXPECT_EQ(hook.seen,
            (std::vector<std::string>{"events", "events", "close", "events", "close", "events"}));
  hook.OnCancel = nullptr;
  hook.RequestCancel();
  EXPECT_THROW(hook.KeepResponsive(), ECancelled);
}

class CountingThreadHook : public TAntiFreezeBase {
 public:
  CountingThreadHook() : TAntiFreezeBase(TThreadOnly{}) {}
  void KeepResponsive() override { ++calls; }
  int calls = 0;
};

// A worker's own hook runs on that worker's waits only, and neither replaces nor clears the
// main thread's.
TEST(AntiFreezeTest, AThreadsOwnHookRunsOnThatThreadAlone) {
  platform::SetMainThread();
  CountingHook main_hook;
  std::thread worker([&main_hook] {
    CountingThreadHook own;
    EXPECT_EQ(TAntiFreezeBase::Hook(), &main_hook);
    {
      const TThreadHookScope scope(own);
      EXPECT_TRUE(TAntiFreezeBase::IsHookActive());
      EXPECT_EQ(TAntiFreezeBase::Hook(), &own);
      TAntiFreezeBase::RunHook(true, false);
      own.Active = false;
      EXPECT_FALSE(TAntiFreezeBase::IsHookActive());
      TAntiFreezeBase::RunHook(true, true);
    }
    EXPECT_FALSE(TAntiFreezeBase::IsHookActive());
    TAntiFreezeBase::RunHook(true, true);
    EXPECT_EQ(own.calls, 1);
  });
  worker.join();
  EXPECT_EQ(main_hook.calls, 0);
  EXPECT_EQ(TAntiFreezeBase::Hook(), &main_hook);
  TAntiFreezeBase::RunHook(true, false);
  EXPECT_EQ(main_hook.calls, 1);
}

}  // namespace
}  // namespace proxytest
