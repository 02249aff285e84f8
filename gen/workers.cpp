// Worker threads. A job is published in one word, its number and the count of threads taking part, stored with
// release order after the job's other fields; a worker that sees a new number takes bands from `next_band` until
// none is left and then counts itself out of `unfinished`. The caller takes bands too and waits for the count to
// reach 0 before it returns, so the job's fields are never rewritten while a worker may read them. The generator's
// jobs come in quick succession: workers, and the caller waiting for them, spin briefly before they sleep.
#include "gen/workers.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <system_error>
#include <thread>

#include <sched.h>

namespace {

constexpr int COUNT_BITS = 8;  // the low bits of the job word: threads taking part (WORKERS_MAX fits)
constexpr auto SPIN_TIME = std::chrono::microseconds(200);

struct Pool {
  std::mutex lock;
  std::condition_variable wake;      // a new job, for sleeping workers
  std::condition_variable finished;  // the last worker of a job is done, for a sleeping caller
  std::atomic<uint64_t> job_word{0};  // job number << COUNT_BITS | threads taking part
  std::atomic<int> next_band{0};
  std::atomic<int> unfinished{0};  // workers of the current job still taking bands
  WorkerJob job = nullptr;          // the current job; written only while no worker reads it
  void* context = nullptr;
  int bands = 0;
  int started = 0;  // workers running, numbered 1..started; touched by the controlling thread only
  int in_use = 1;
  bool caller_alone = false;  // the job started is the caller's alone: workers_finish runs all its bands
};

// Never destroyed: the workers are detached and may still wait on it while the process exits.
Pool& pool() {
  static Pool* shared = new Pool;
  return *shared;
}

inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// Spins on `done` for a short while, then sleeps on `signal` until it holds.
template <typename Done>
void wait_until(Pool& p, std::condition_variable& signal, Done done) {
  const auto give_up = std::chrono::steady_clock::now() + SPIN_TIME;
  for (int spins = 0;; ++spins) {
    if (done()) return;
    cpu_relax();
    if ((spins & 63) == 63 && std::chrono::steady_clock::now() > give_up) break;
  }
  std::unique_lock<std::mutex> held(p.lock);
  signal.wait(held, done);
}

void take_bands(Pool& p, int worker) {
  for (int band; (band = p.next_band.fetch_add(1, std::memory_order_relaxed)) < p.bands;)
    p.job(p.context, band, worker);
}

void work(int index, uint64_t seen) {
  Pool& p = pool();
  for (;;) {
    uint64_t word = 0;
    wait_until(p, p.wake, [&] {
      return ((word = p.job_word.load(std::memory_order_acquire)) >> COUNT_BITS) != (seen >> COUNT_BITS);
    });
    seen = word;
    if (index >= static_cast<int>(word & ((1u << COUNT_BITS) - 1))) continue;  // not taking part in this job
    take_bands(p, index);
    if (p.unfinished.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      std::lock_guard<std::mutex> held(p.lock);
      p.finished.notify_one();
    }
  }
}

}  // namespace

int workers_set_count(int count) {
  Pool& p = pool();
  count = count < 1 ? 1 : count > WORKERS_MAX ? WORKERS_MAX : count;
  while (p.started < count - 1) {
    try {
      std::thread(work, p.started + 1, p.job_word.load(std::memory_order_relaxed)).detach();
    } catch (const std::system_error&) {
      break;  // the system would not start another thread: go on with those running
    }
    ++p.started;
  }
  p.in_use = count < p.started + 1 ? count : p.started + 1;
  return p.in_use;
}

int workers_count() { return pool().in_use; }

void workers_start(int bands, WorkerJob job, void* context) {
  Pool& p = pool();
  p.job = job;
  p.context = context;
  p.bands = bands < 0 ? 0 : bands;
  const int taking_part = p.in_use < p.bands ? p.in_use : p.bands;
  p.caller_alone = taking_part <= 1;
  if (p.caller_alone) return;
  p.next_band.store(0, std::memory_order_relaxed);
  p.unfinished.store(taking_part - 1, std::memory_order_relaxed);
  {
    std::lock_guard<std::mutex> held(p.lock);
    const uint64_t number = (p.job_word.load(std::memory_order_relaxed) >> COUNT_BITS) + 1;
    p.job_word.store(number << COUNT_BITS | static_cast<uint64_t>(taking_part), std::memory_order_release);
  }
  p.wake.notify_all();
}

void workers_finish() {
  Pool& p = pool();
  if (p.caller_alone) {
    for (int band = 0; band < p.bands; ++band) p.job(p.context, band, 0);
    return;
  }
  take_bands(p, 0);
  wait_until(p, p.finished, [&] { return p.unfinished.load(std::memory_order_acquire) == 0; });
}

void workers_run(int bands, WorkerJob job, void* context) {
  workers_start(bands, job, context);
  workers_finish();
}

int workers_available() {
  cpu_set_t set;
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int count = CPU_COUNT(&set);
  return count > 0 ? count : 1;
}
