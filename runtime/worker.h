// Long-lived threads that sleep until they are handed a job. Every thread the library starts is a
// Worker, driven through one process-wide table of operations that a program may replace.
//
// One thread controls each worker: init, reset, then any number of (set the hook and its data,
// launch, sync), then end.
#pragma once

#include <cstdint>

namespace vek {

// A job. Returns nonzero on success. It runs with the worker's own mutex held, so it must not call
// an operation on that worker.
using WorkerHook = int (*)(void* data1, void* data2);

enum WorkerStatus : int32_t { kWorkerNotStarted = 0, kWorkerIdle = 1, kWorkerWorking = 2 };

struct WorkerThread;

struct Worker {
  WorkerThread* thread;  // Null unless the thread exists.
  WorkerStatus status;
  WorkerHook hook;  // May be null.
  void* data1;
  void* data2;
  int had_error;  // Set when a hook returns 0, cleared by reset.
};

struct WorkerInterface {
  // Clears the record. Starts no thread.
  void (*init)(Worker* worker);
  // Starts the thread, or waits for the running job, and clears the error flag. Returns 0 when the
  // thread could not be started.
  int (*reset)(Worker* worker);
  // Waits until the worker is idle. Returns 0 when the error flag is set.
  int (*sync)(Worker* worker);
  // Runs the hook on the worker's thread. Does nothing when there is no thread.
  void (*launch)(Worker* worker);
  // Runs the hook on the calling thread. The worker must be idle or not started.
  void (*execute)(Worker* worker);
  // Waits for the running job and joins the thread. The worker may then be reset again.
  void (*end)(Worker* worker);
};

// The operations in force; at first those built on POSIX threads.
const WorkerInterface* vek_get_worker_interface();

// Installs a copy of `operations` and returns 1, or returns 0 and changes nothing when it or any
// of its members is null. No worker may exist at the time.
int vek_set_worker_interface(const WorkerInterface* operations);

}  // namespace vek
