// Worker threads. These are most telling under the thread sanitizer.
#include "runtime/worker.h"

#include <gtest/gtest.h>

#include <thread>

using namespace vek;

namespace {

// Drives the worker interface through a job that counts its runs and records the thread it ran on.
// The fixture attaches the job to the worker without starting a thread; a test does that with
// reset. The job's fields have no lock, so a test touches them only when no launch is pending,
// after sync, reset or end has waited for the job.
struct Job {
  int runs = 0;
  int result = 1;
  std::thread::id thread;
};

class WorkerThreads : public testing::Test {
 protected:
  WorkerThreads() {
    ops_.init(&worker_);
    worker_.data1 = &job_;
    worker_.hook = [](void* data, void*) {
      Job& job = *static_cast<Job*>(data);
      ++job.runs;
      job.thread = std::this_thread::get_id();
      return job.result;
    };
  }
  // Ends the thread before the members, which the hook uses, are destroyed.
  ~WorkerThreads() override { ops_.end(&worker_); }

  // A copy of the table, so it still holds the initial operations after the shared table has been
  // replaced.
  const WorkerInterface ops_ = *vek_get_worker_interface();
  Worker worker_;
  Job job_;
};

TEST_F(WorkerThreads, WithoutAThreadOnlyExecuteRunsTheJob) {
  ops_.launch(&worker_);
  EXPECT_TRUE(ops_.sync(&worker_));
  EXPECT_EQ(job_.runs, 0);

  job_.result = 0;
  ops_.execute(&worker_);
  EXPECT_EQ(job_.thread, std::this_thread::get_id());
  EXPECT_FALSE(ops_.sync(&worker_));
}

TEST_F(WorkerThreads, EveryLaunchRunsOnceWhicheverOperationFollows) {
  for (int round = 0; round < 50; ++round) {
    job_.runs = 0;
    ASSERT_TRUE(ops_.reset(&worker_));
    ops_.launch(&worker_);
    // Launching again without a sync must wait for the first run instead of replacing it, hence
    // two runs below.
    ops_.launch(&worker_);
    ASSERT_TRUE(ops_.sync(&worker_));
    ASSERT_EQ(job_.runs, 2);
    ops_.launch(&worker_);
    ASSERT_TRUE(ops_.reset(&worker_));
    ASSERT_EQ(job_.runs, 3);
    ops_.launch(&worker_);
    ops_.end(&worker_);
    ASSERT_EQ(job_.runs, 4);
    ASSERT_EQ(worker_.status, kWorkerNotStarted);
    ASSERT_NE(job_.thread, std::this_thread::get_id());
  }
}

TEST_F(WorkerThreads, AFailureLastsUntilReset) {
  ASSERT_TRUE(ops_.reset(&worker_));
  // The second run succeeds, yet sync still reports the earlier failure.
  for (const int result : {0, 1}) {
    job_.result = result;
    ops_.launch(&worker_);
    EXPECT_FALSE(ops_.sync(&worker_));
  }
  EXPECT_TRUE(ops_.reset(&worker_));
  EXPECT_TRUE(ops_.sync(&worker_));
}

TEST_F(WorkerThreads, OnlyACompleteTableReplacesTheOperations) {
  WorkerInterface replacement = ops_;
  replacement.launch = ops_.execute;
  replacement.end = nullptr;
  EXPECT_FALSE(vek_set_worker_interface(&replacement));
  EXPECT_EQ(vek_get_worker_interface()->launch, ops_.launch);

  replacement.end = ops_.end;
  EXPECT_TRUE(vek_set_worker_interface(&replacement));
  EXPECT_EQ(vek_get_worker_interface()->launch, ops_.execute);
  // The table is shared by the whole process, so later fixtures would otherwise copy a launch that
  // runs the job on the calling thread.
  vek_set_worker_interface(&ops_);
}

}  // namespace
