// Worker threads that share out the bands of a job: band b of a job is done by exactly one thread, and the job
// returns when every band is done. State: the threads (started on demand, never stopped: they wait between jobs)
// and the number of threads a job uses, 1 at start (the caller alone, no thread started). Threads: start jobs and
// change the count from one thread at a time; the bands of a job must write nothing another band reads or writes.
#pragma once
#include <type_traits>

constexpr int WORKERS_MAX = 64;

// Lets jobs use `count` threads, the caller included (clamped to 1..WORKERS_MAX), starting the workers that are
// missing. Returns the count now in use: fewer than asked when the system would not start more threads.
int workers_set_count(int count);
int workers_count();

// Calls job(context, band, worker) once for every band in 0..bands - 1 and returns when all have returned. `worker`
// (0..workers_count() - 1, 0 being the caller) tells the job whose scratch to use: no two calls with the same
// worker overlap. With one thread the bands run in order on the caller.
using WorkerJob = void (*)(void* context, int band, int worker);
void workers_run(int bands, WorkerJob job, void* context);

// workers_run in two halves, for a caller with work of its own while the other threads take bands: workers_start
// hands out the job and returns at once; workers_finish takes the bands still left on the caller (all of them with
// one thread) and returns when every band is done. The job's context must live until then, and no other job may
// start in between.
void workers_start(int bands, WorkerJob job, void* context);
void workers_finish();

// workers_run with a callable taking (band, worker).
template <typename Body>
void workers_for(int bands, Body&& body) {
  using Callable = typename std::remove_reference<Body>::type;
  workers_run(
      bands, [](void* context, int band, int worker) { (*static_cast<Callable*>(context))(band, worker); },
      const_cast<void*>(static_cast<const void*>(&body)));
}

// workers_start with a callable taking (band, worker); `body` must live until workers_finish.
template <typename Body>
void workers_start_for(int bands, Body& body) {
  workers_start(
      bands, [](void* context, int band, int worker) { (*static_cast<Body*>(context))(band, worker); },
      static_cast<void*>(&body));
}

// The processors this process may run on (its affinity mask), at least 1.
int workers_available();
