// The hidden message window: synchronous SendMessage from other threads,
// serving on the owner thread, wake-ups, bounded waits and destruction. Each
// test runs on the window the trace component uses and on the plain one it
// is checked against.
#include "capi/MessageWindow.h"
#include "capi/PlainMessageWindow.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace velmar {
namespace {

using namespace std::chrono_literals;

template <class T>
class MessageWindow : public ::testing::Test {};
using Windows = ::testing::Types<TMessageWindow, TPlainMessageWindow>;
class WindowNames {
 public:
  template <class T>
  static std::string GetName(int) {
    return std::is_same_v<T, TMessageWindow> ? "Fast" : "Plain";
  }
};
TYPED_TEST_SUITE(MessageWindow, Windows, WindowNames);

TYPED_TEST(MessageWindow, SendFromAnotherThreadRunsOnOwnerAndBlocksTheSender) {
  std::atomic<bool> SenderReturned{false};
  std::thread::id RanOn;
  bool SenderWasBlocked = false;
  TypeParam Window([&](uint32_t Msg, uintptr_t WParam, intptr_t LParam) -> intptr_t {
    RanOn = std::this_thread::get_id();
    SenderWasBlocked = !SenderReturned.load();
    return static_cast<intptr_t>(Msg + WParam) * 10 + LParam;
  });
  intptr_t Result = 0;
  std::thread Sender([&] {
    Result = Window.SendMessage(WM_USER, 2, 7);
    SenderReturned.store(true);
  });
  while (!Window.WaitAndServe(1h)) {
  }
  Sender.join();
  EXPECT_EQ(RanOn, std::this_thread::get_id());
  EXPECT_TRUE(SenderWasBlocked);
  EXPECT_EQ(Result, (0x0400 + 2) * 10 + 7);
}

TYPED_TEST(MessageWindow, SendOnOwnerThreadRunsDirectly) {
  int Calls = 0;
  TypeParam Window([&](uint32_t, uintptr_t WParam, intptr_t) -> intptr_t {
    ++Calls;
    return static_cast<intptr_t>(WParam) + 1;
  });
  EXPECT_EQ(Window.SendMessage(WM_USER, 41, 0), 42);
  EXPECT_EQ(Calls, 1);
  EXPECT_FALSE(Window.ServePending());  // nothing was queued
}

TYPED_TEST(MessageWindow, WakeUpIsCalledOncePerQueuedMessage) {
  TypeParam Window([](uint32_t, uintptr_t, intptr_t) -> intptr_t { return 0; });
  std::atomic<int> WakeUps{0};
  Window.SetWakeUp([&] { ++WakeUps; });
  constexpr int Count = 5;
  std::thread Sender([&] {
    for (int I = 0; I < Count; ++I) Window.SendMessage(WM_USER, 0, 0);
  });
  int Served = 0;
  while (Served < Count) {
    if (Window.WaitAndServe(1h)) ++Served;
  }
  Sender.join();
  EXPECT_EQ(WakeUps.load(), Count);
}

TYPED_TEST(MessageWindow, SettingWakeUpWhileAMessageWaitsCallsItAtOnce) {
  std::atomic<bool> Queued{false};
  TypeParam Window([](uint32_t, uintptr_t, intptr_t) -> intptr_t { return 0; });
  Window.SetWakeUp([&] { Queued.store(true); });
  std::thread Sender([&] { Window.SendMessage(WM_USER, 0, 0); });
  while (!Queued.load()) std::this_thread::yield();

  int WakeUps = 0;
  Window.SetWakeUp([&] { ++WakeUps; });
  EXPECT_EQ(WakeUps, 1);
  EXPECT_TRUE(Window.ServePending());
  Sender.join();
}

TYPED_TEST(MessageWindow, DestructionReleasesAWaitingSenderWithZero) {
  std::atomic<bool> Queued{false};
  std::atomic<intptr_t> Result{-1};
  bool ProcRan = false;
  std::thread Sender;
  {
    TypeParam Window([&](uint32_t, uintptr_t, intptr_t) -> intptr_t {
      ProcRan = true;
      return 99;
    });
    Window.SetWakeUp([&] { Queued.store(true); });
    Sender = std::thread([&] { Result.store(Window.SendMessage(WM_USER, 0, 0)); });
    while (!Queued.load()) std::this_thread::yield();
  }  // destroyed without serving
  Sender.join();
  EXPECT_EQ(Result.load(), 0);
  EXPECT_FALSE(ProcRan);
}

TYPED_TEST(MessageWindow, WaitServingServesSentMessagesUntilDone) {
  std::atomic<bool> Finished{false};
  int Served = 0;
  TypeParam Window([&](uint32_t, uintptr_t, intptr_t) -> intptr_t {
    ++Served;
    return 0;
  });
  std::thread Worker([&] {
    for (int I = 0; I < 3; ++I) Window.SendMessage(WM_USER, 0, 0);
    Finished.store(true);
    Window.Poke();
  });
  EXPECT_TRUE(Window.WaitServing([&] { return Finished.load(); }, 1h));
  Worker.join();
  EXPECT_EQ(Served, 3);
}

TYPED_TEST(MessageWindow, WaitServingGivesUpAfterItsBound) {
  TypeParam Window([](uint32_t, uintptr_t, intptr_t) -> intptr_t { return 0; });
  EXPECT_FALSE(Window.WaitServing([] { return false; }, 20ms));
}

TYPED_TEST(MessageWindow, PokeWakesAWaitWithoutMessages) {
  TypeParam Window([](uint32_t, uintptr_t, intptr_t) -> intptr_t { return 0; });
  std::thread Poker([&] { Window.Poke(); });
  EXPECT_FALSE(Window.WaitAndServe(1h));  // returns, having served nothing
  Poker.join();
  EXPECT_FALSE(Window.WaitAndServe(1ms));
}

TYPED_TEST(MessageWindow, ManySendersEachGetTheirOwnAnswer) {
  TypeParam Window([](uint32_t, uintptr_t WParam, intptr_t LParam) -> intptr_t {
    return static_cast<intptr_t>(WParam) * 1000 + LParam;
  });
  constexpr int Senders = 4;
  constexpr int PerSender = 500;
  std::atomic<int> Wrong{0};
  std::atomic<int> Done{0};
  std::vector<std::thread> Threads;
  for (int S = 0; S < Senders; ++S) {
    Threads.emplace_back([&, S] {
      for (int I = 0; I < PerSender; ++I) {
        if (Window.SendMessage(WM_USER, static_cast<uintptr_t>(S), I) != S * 1000 + I) ++Wrong;
      }
      ++Done;
      Window.Poke();
    });
  }
  EXPECT_TRUE(Window.WaitServing([&] { return Done.load() == Senders; }, 1h));
  for (auto& T : Threads) T.join();
  EXPECT_EQ(Wrong.load(), 0);
}

// Many round trips in a row, answered at once (the sender's spin sees the
// answer) and, every so often, only after the sender has given up spinning
// and blocked: every answer reaches its own sender, in order, and nothing
// is served twice or lost.
TYPED_TEST(MessageWindow, RoundTripsAnsweredQuicklyOrLateAllArriveInOrder) {
  constexpr int Count = 20000;
  int Expected = 0;
  int OutOfOrder = 0;
  TypeParam Window([&](uint32_t, uintptr_t WParam, intptr_t) -> intptr_t {
    if (static_cast<int>(WParam) != Expected) ++OutOfOrder;
    ++Expected;
    // A slow answer now and then: longer than the sender spins.
    if (WParam % 2000 == 0) std::this_thread::sleep_for(TypeParam::SpinBound * 10);
    return static_cast<intptr_t>(WParam) * 3 + 1;
  });
  std::atomic<int> Wrong{0};
  std::atomic<bool> Finished{false};
  std::thread Sender([&] {
    for (int I = 0; I < Count; ++I) {
      if (Window.SendMessage(WM_USER, static_cast<uintptr_t>(I), 0) != I * 3 + 1) ++Wrong;
    }
    Finished.store(true);
    Window.Poke();
  });
  EXPECT_TRUE(Window.WaitServing([&] { return Finished.load(); }, 1h));
  Sender.join();
  EXPECT_EQ(Expected, Count);
  EXPECT_EQ(OutOfOrder, 0);
  EXPECT_EQ(Wrong.load(), 0);
}

// The owner also waits for work in two ways: a message that comes while it
// spins, and one that comes after it has blocked. Both are served.
TYPED_TEST(MessageWindow, WaitAndServeFindsMessagesThatComeWhileSpinningOrBlocked) {
  std::atomic<int> Served{0};
  TypeParam Window([&](uint32_t, uintptr_t, intptr_t) -> intptr_t {
    ++Served;
    return 0;
  });
  std::thread Sender([&] {
    Window.SendMessage(WM_USER, 0, 0);                       // at once
    std::this_thread::sleep_for(TypeParam::SpinBound * 50);  // the owner blocks meanwhile
    Window.SendMessage(WM_USER, 0, 0);
  });
  while (Served.load() < 2) Window.WaitAndServe(1h);
  Sender.join();
  EXPECT_EQ(Served.load(), 2);
}

TYPED_TEST(MessageWindow, ServeBurstServesMessagesAsLongAsTheyComeAndNeverBlocks) {
  std::atomic<int> Served{0};
  TypeParam Window([&](uint32_t, uintptr_t, intptr_t) -> intptr_t {
    ++Served;
    return 0;
  });
  // Nothing queued: returns at once with nothing served.
  const auto Start = std::chrono::steady_clock::now();
  EXPECT_FALSE(Window.ServeBurst(10s));
  EXPECT_LT(std::chrono::steady_clock::now() - Start, 1s);

  constexpr int Count = 200;
  std::atomic<bool> Queued{false};
  Window.SetWakeUp([&] { Queued.store(true); });
  std::thread Sender([&] {
    for (int I = 0; I < Count; ++I) Window.SendMessage(WM_USER, 0, 0);
  });
  while (!Queued.load()) std::this_thread::yield();
  // How many a call serves depends on how fast the sender comes back; each
  // call says truly whether it served any, and every message is served.
  int WrongAnswers = 0;
  while (Served.load() < Count) {
    const int Before = Served.load();
    const bool Any = Window.ServeBurst(10s);
    if (Any != (Served.load() > Before)) ++WrongAnswers;
  }
  Sender.join();
  EXPECT_EQ(Served.load(), Count);
  EXPECT_EQ(WrongAnswers, 0);
}

TYPED_TEST(MessageWindow, ServeBurstReturnsWhenItsBudgetIsSpent) {
  TypeParam Window([](uint32_t, uintptr_t, intptr_t) -> intptr_t {
    std::this_thread::sleep_for(2ms);
    return 0;
  });
  std::atomic<bool> Stop{false};
  std::thread Sender([&] {
    while (!Stop.load()) Window.SendMessage(WM_USER, 0, 0);
  });
  std::atomic<bool> Queued{false};
  Window.SetWakeUp([&] { Queued.store(true); });
  while (!Queued.load()) std::this_thread::yield();
  const auto Start = std::chrono::steady_clock::now();
  EXPECT_TRUE(Window.ServeBurst(20ms));
  const auto Took = std::chrono::steady_clock::now() - Start;
  // Senders keep coming; the burst still ends after its budget and the one
  // message in hand (a generous bound for a loaded machine).
  EXPECT_LT(Took, 2s);
  Stop.store(true);
  while (Window.WaitAndServe(50ms)) {
  }
  Sender.join();
}

// A window destroyed while its sender still spins on an unanswered message:
// the sender gets 0 and the destructor waits for it to leave.
TYPED_TEST(MessageWindow, DestructionWhileTheSenderSpinsReleasesIt) {
  for (int Round = 0; Round < 200; ++Round) {
    std::atomic<bool> Queued{false};
    std::atomic<intptr_t> Result{-1};
    std::thread Sender;
    {
      TypeParam Window([](uint32_t, uintptr_t, intptr_t) -> intptr_t { return 7; });
      Window.SetWakeUp([&] { Queued.store(true); });
      Sender = std::thread([&] { Result.store(Window.SendMessage(WM_USER, 0, 0)); });
      while (!Queued.load()) std::this_thread::yield();
    }
    Sender.join();
    ASSERT_EQ(Result.load(), 0) << "round " << Round;
  }
}

}  // namespace
}  // namespace velmar
