#include "gen/workers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Puts the count back as the other tests expect it.
struct CountKept {
  int count = workers_count();
  ~CountKept() { workers_set_count(count); }
};

// Every band runs exactly once, on a worker numbered below the count, and never two at once with one number.
TEST(Workers, EveryBandRunsOnceAndNoWorkerNumberRunsTwiceAtOnce) {
  CountKept kept;
  for (int count : {1, 2, 3, 8}) {
    ASSERT_EQ(workers_set_count(count), count);
    for (int bands : {0, 1, 2, 7, 1000}) {
      SCOPED_TRACE(std::to_string(count) + " threads, " + std::to_string(bands) + " bands");
      std::vector<std::atomic<int>> runs(bands);
      std::vector<std::atomic<int>> busy(WORKERS_MAX);
      std::atomic<int> bad_worker{0}, overlaps{0};
      workers_for(bands, [&](int band, int worker) {
        if (worker < 0 || worker >= count) {
          ++bad_worker;
          return;
        }
        if (busy[worker].exchange(1) != 0) ++overlaps;
        for (volatile int spin = 0; spin < 200; ++spin) {
        }
        ++runs[band];
        busy[worker].store(0);
      });
      EXPECT_EQ(bad_worker.load(), 0);
      EXPECT_EQ(overlaps.load(), 0);
      for (int band = 0; band < bands; ++band) EXPECT_EQ(runs[band].load(), 1) << "band " << band;
    }
  }
}

// One thread is the caller alone: the bands run in their order on it, and no thread is needed.
TEST(Workers, OneThreadRunsTheBandsInOrderOnTheCaller) {
  CountKept kept;
  ASSERT_EQ(workers_set_count(1), 1);
  std::vector<int> order;
  const std::thread::id caller = std::this_thread::get_id();
  bool elsewhere = false;
  workers_for(5, [&](int band, int worker) {
    order.push_back(band * 10 + worker);
    elsewhere = elsewhere || std::this_thread::get_id() != caller;
  });
  EXPECT_EQ(order, (std::vector<int>{0, 10, 20, 30, 40}));
  EXPECT_FALSE(elsewhere);
}

// Counts outside 1..WORKERS_MAX are brought inside it; a job after a smaller count uses only that many.
TEST(Workers, CountsAreClampedAndCanShrink) {
  CountKept kept;
  EXPECT_EQ(workers_set_count(0), 1);
  EXPECT_EQ(workers_set_count(-5), 1);
  EXPECT_LE(workers_set_count(1000), WORKERS_MAX);
  EXPECT_EQ(workers_set_count(2), 2);
  std::atomic<int> highest{0};
  workers_for(100, [&](int, int worker) {
    for (int seen = highest.load(); worker > seen && !highest.compare_exchange_weak(seen, worker);) {
    }
  });
  EXPECT_LE(highest.load(), 1);
  EXPECT_GE(workers_available(), 1);
}

}  // namespace
