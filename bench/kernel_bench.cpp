// Task switch cost: the kernel's ping-pong against two host threads handing
// off through a mutex and condition variables (how other RTOS host ports
// switch), and against a bare Boost.Context switch.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include <boost/context/fiber.hpp>

#include "platform/kernel.h"
#include "sim/machine.h"

namespace {

constexpr int kRounds = 1000;  // round trips per benchmark iteration

SemaphoreHandle g_go, g_ping, g_pong;

void Pinger(void*) {
  for (;;) {
    WaitSemaphore(g_go);
    for (int i = 0; i < kRounds; ++i) {
      SignalSemaphore(g_ping);
      WaitSemaphore(g_pong);
    }
  }
}

void Ponger(void*) {
  for (;;) {
    WaitSemaphore(g_ping);
    SignalSemaphore(g_pong);
  }
}

void BM_KernelSwitch(benchmark::State& state) {
  sim::Machine machine;
  machine.Start([] {
    KernelInit(3);
    g_go = NewSemaphore(0, 0, 0, "go");
    g_ping = NewSemaphore(0, 0, 0, "ping");
    g_pong = NewSemaphore(0, 0, 0, "pong");
    SpawnTask(Pinger, 4, 0, 0, nullptr, "pinger");
    SpawnTask(Ponger, 4, 0, 0, nullptr, "ponger");
    WaitSemaphore(NewSemaphore(0, 0, 0, "never"));
    return 0;
  });
  machine.Settle();
  for (auto _ : state) {
    SignalSemaphore(g_go);  // as an interrupt would; the pinger runs next
    machine.Settle();
  }
  state.SetItemsProcessed(state.iterations() * 2 * kRounds);
}
BENCHMARK(BM_KernelSwitch);

void BM_ThreadHandoff(benchmark::State& state) {
  std::mutex mutex;
  std::condition_variable cv;
  int turn = 0;  // 0: main thread's turn, 1: the other's
  bool stop = false;
  std::thread other([&] {
    std::unique_lock lock(mutex);
    for (;;) {
      cv.wait(lock, [&] { return turn == 1 || stop; });
      if (stop) return;
      turn = 0;
      cv.notify_one();
    }
  });
  for (auto _ : state) {
    std::unique_lock lock(mutex);
    for (int i = 0; i < kRounds; ++i) {
      turn = 1;
      cv.notify_one();
      cv.wait(lock, [&] { return turn == 0; });
    }
  }
  {
    std::lock_guard lock(mutex);
    stop = true;
  }
  cv.notify_one();
  other.join();
  state.SetItemsProcessed(state.iterations() * 2 * kRounds);
}
BENCHMARK(BM_ThreadHandoff)->UseRealTime();

void BM_FiberSwitch(benchmark::State& state) {
  namespace ctx = boost::context;
  ctx::fiber f{[](ctx::fiber&& back) {
    for (;;) back = std::move(back).resume();
    return std::move(back);
  }};
  for (auto _ : state) {
    for (int i = 0; i < kRounds; ++i) f = std::move(f).resume();
  }
  state.SetItemsProcessed(state.iterations() * 2 * kRounds);
}
BENCHMARK(BM_FiberSwitch);

}  // namespace

BENCHMARK_MAIN();
