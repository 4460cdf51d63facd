// The packing threads: one process-wide pool that runs independent tasks
// (members, the methods `best` tries, the trial segments of a clear-point
// search) on every core it is given.
//
// A task's result never depends on which thread runs it or when, so the
// packed bytes are the same whatever the number of threads. A thread that
// waits for a task it handed out runs queued tasks meanwhile, so tasks may
// hand out tasks of their own without the pool running dry of threads. With
// one thread (the default) there are no workers and every task runs on the
// caller's thread, in order.
#pragma once
#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>
#include <vector>

namespace selfext {

// Where a task stands: waiting in the queue, claimed by a thread, or done.
enum class TaskState { queued, running, done };

// One unit of work, handed to the pool and then finished by the one who
// handed it out.
struct PoolTask {
    std::function<void()> work;
    std::atomic<TaskState> state{TaskState::queued};
    std::exception_ptr error;   // what the work threw, thrown again by finishTask
};

// Sets the pool's threads, the caller's included (1 or more). Called before
// any task is handed out; workers start here and live until the process ends.
void setPackingThreads(unsigned threads);
unsigned packingThreads();

// Queues the task for any free thread.
void submitTask(PoolTask& task);
// Returns once `task` (submitted before) is done: runs it here if no thread
// took it yet, else runs other queued tasks until it is done. Throws what
// the task threw.
void finishTask(PoolTask& task);

// Runs every function, side by side as far as threads are free, and returns
// once all are done.
void runSideBySide(const std::vector<std::function<void()>>& work);

}  // namespace selfext
