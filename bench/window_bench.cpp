// velmar-bench-window: round trips per second through the message window the
// trace component uses and through the plain one it is tested against, with
// one sender (the signal thread's part) and the owner serving as the trace
// loops do: WaitAndServe (velmar-trace, the window's event loop) and
// ServeBurst (the window's wake-up).
//
//   velmar-bench-window [ROUND TRIPS]     (default 1,000,000)
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "capi/MessageWindow.h"
#include "capi/PlainMessageWindow.h"

namespace {

using Clock = std::chrono::steady_clock;

template <class Window>
double RoundTripsPerSecond(long Count, bool Burst) {
  long Served = 0;
  Window W([&Served](uint32_t, uintptr_t, intptr_t) -> intptr_t { return ++Served; });
  std::atomic<bool> Finished{false};
  const auto Start = Clock::now();
  std::thread Sender([&] {
    for (long I = 0; I < Count; ++I) W.SendMessage(velmar::WM_USER, 0, 0);
    Finished.store(true);
    W.Poke();
  });
  while (!Finished.load() || W.SentMessageWaits()) {
    if (Burst) {
      if (!W.ServeBurst(std::chrono::milliseconds(50))) W.WaitAndServe(std::chrono::milliseconds(1));
    } else {
      W.WaitAndServe(std::chrono::milliseconds(100));
    }
  }
  Sender.join();
  const double Seconds = std::chrono::duration<double>(Clock::now() - Start).count();
  return static_cast<double>(Served) / Seconds;
}

}  // namespace

int main(int argc, char** argv) {
  const long Count = argc > 1 ? std::atol(argv[1]) : 1000000;
  if (Count <= 0) {
    std::fprintf(stderr, "Aufruf: velmar-bench-window [ANZAHL]\n");
    return 2;
  }
  std::printf("round trips per second (%ld each; a D channel carries at most about 1,150 frames/s)\n", Count);
  for (const bool Burst : {false, true}) {
    const char* How = Burst ? "ServeBurst  " : "WaitAndServe";
    std::printf("  %s  fast  %12.0f\n", How, RoundTripsPerSecond<velmar::TMessageWindow>(Count, Burst));
    std::printf("  %s  plain %12.0f\n", How, RoundTripsPerSecond<velmar::TPlainMessageWindow>(Count, Burst));
  }
  return 0;
}
