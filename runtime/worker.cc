/*
 * Hands jobs to one POSIX thread per worker by moving its status between idle and working.
 * Launching waits for idle, stores working and signals; the thread then runs the hook with the
 * mutex held, stores idle and signals back. Ending stores kWorkerNotStarted instead, which the
 * thread's loop takes as the order to leave. The hook and its data are plain fields, so they may
 * be changed only while the worker is idle; the mutex taken by the launch makes them visible to
 * the thread.
 */
#include "runtime/worker.h"

#include <pthread.h>

#include <atomic>

#include "codec_api/vek_mem.h"
#include "runtime/spin_wait.h"

namespace vek {

// While the thread exists, the worker's status is written under `mutex` only; a thread that is
// about to wait peeks at it without. `changed` serves both directions, since at most one of the two
// threads waits at a time.
struct WorkerThread {
  pthread_mutex_t mutex;
  pthread_cond_t changed;
  pthread_t handle;
};

namespace {

void init(Worker* worker) { *worker = {}; }

// A null hook counts as success. The flag is only ever raised here, so a failure stays visible
// across later jobs until a reset.
void execute(Worker* worker) {
  if (worker->hook && !worker->hook(worker->data1, worker->data2)) worker->had_error = 1;
}

// Returns with the mutex held, once the worker is in another state than `status`.
void lock_after(Worker& worker, WorkerStatus status) {
  WorkerThread& thread = *worker.thread;
  // The unlocked load is only a hint, so relaxed order is enough: the lock provides the ordering
  // and the loop below checks the status again under it. Testing the status first avoids trying
  // the lock while it cannot help.
  const bool locked = spin_until([&] {
    return std::atomic_ref(worker.status).load(std::memory_order_relaxed) != status &&
           pthread_mutex_trylock(&thread.mutex) == 0;
  });
  if (!locked) pthread_mutex_lock(&thread.mutex);
  while (worker.status == status) pthread_cond_wait(&thread.changed, &thread.mutex);
}

void unlock_as(Worker& worker, WorkerStatus status) {
  std::atomic_ref(worker.status).store(status, std::memory_order_relaxed);
  pthread_cond_signal(&worker.thread->changed);
  pthread_mutex_unlock(&worker.thread->mutex);
}

void* run_jobs(void* argument) {
  Worker& worker = *static_cast<Worker*>(argument);
  for (;;) {
    lock_after(worker, kWorkerIdle);
    if (worker.status != kWorkerWorking) break;
    execute(&worker);
    unlock_as(worker, kWorkerIdle);
  }
  // The loop is left with the mutex still held by lock_after.
  pthread_mutex_unlock(&worker.thread->mutex);
  return nullptr;
}

WorkerThread* create_thread_state() {
  auto* thread = static_cast<WorkerThread*>(vek_calloc(1, sizeof(WorkerThread)));
  if (thread && pthread_mutex_init(&thread->mutex, nullptr) == 0) {
    if (pthread_cond_init(&thread->changed, nullptr) == 0) return thread;
    pthread_mutex_destroy(&thread->mutex);
  }
  vek_free(thread);
  return nullptr;
}

void destroy_thread_state(Worker& worker) {
  pthread_mutex_destroy(&worker.thread->mutex);
  pthread_cond_destroy(&worker.thread->changed);
  vek_free(worker.thread);
  worker.thread = nullptr;
  worker.status = kWorkerNotStarted;
}

bool start_thread(Worker& worker) {
  worker.thread = create_thread_state();
  if (!worker.thread) return false;
  // The status must be idle before the thread exists. Finding kWorkerNotStarted, the new thread
  // would take it as the order to leave.
  worker.status = kWorkerIdle;
  if (pthread_create(&worker.thread->handle, nullptr, run_jobs, &worker) == 0) return true;
  destroy_thread_state(worker);
  return false;
}

// Lets the current job finish, then moves the worker to `status`.
void change_status(Worker& worker, WorkerStatus status) {
  lock_after(worker, kWorkerWorking);
  unlock_as(worker, status);
}

int sync(Worker* worker) {
  if (worker->thread) {
    lock_after(*worker, kWorkerWorking);
    pthread_mutex_unlock(&worker->thread->mutex);
  }
  return !worker->had_error;
}

int reset(Worker* worker) {
  if (!worker->thread) {
    worker->had_error = 0;
    return start_thread(*worker);
  }
  pthread_mutex_lock(&worker->thread->mutex);
  worker->had_error = 0;
  pthread_mutex_unlock(&worker->thread->mutex);
  return sync(worker);
}

void launch(Worker* worker) {
  if (worker->thread) change_status(*worker, kWorkerWorking);
}

void end(Worker* worker) {
  if (!worker->thread) return;
  change_status(*worker, kWorkerNotStarted);
  // The join must precede the destruction, because the thread still unlocks the mutex on its way
  // out.
  pthread_join(worker->thread->handle, nullptr);
  destroy_thread_state(*worker);
}

WorkerInterface g_worker_interface = {init, reset, sync, launch, execute, end};

}  // namespace

const WorkerInterface* vek_get_worker_interface() { return &g_worker_interface; }

int vek_set_worker_interface(const WorkerInterface* operations) {
  if (!operations || !operations->init || !operations->reset || !operations->sync ||
      !operations->launch || !operations->execute || !operations->end) {
    return 0;
  }
  // The copy overwrites the table whose address vek_get_worker_interface hands out, so pointers
  // fetched earlier see the new operations too.
  g_worker_interface = *operations;
  return 1;
}

}  // namespace vek
