// The packing pool: a queue of tasks under one lock, taken by worker
// threads and by threads that wait for a task of their own. Tasks are
// whole members or large pieces of one, so a lock per task costs nothing
// that shows beside the packing.
#include "tools/pack/task_pool.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <thread>

namespace selfext {
namespace {

struct Pool {
    std::mutex lock;
    std::condition_variable changed;  // a task queued or done
    std::deque<PoolTask*> queue;
    unsigned threads = 1;
};

Pool& pool() {
    // Never destroyed: workers may still wait on it while the process exits.
    static Pool* const shared = new Pool;
    return *shared;
}

// Claims the task for this thread; false when another thread has it.
// Called with the lock held.
bool claim(PoolTask& task) {
    TaskState queued = TaskState::queued;
    return task.state.compare_exchange_strong(queued, TaskState::running);
}

void run(PoolTask& task) {
    try {
        task.work();
    } catch (...) {
        task.error = std::current_exception();
    }
    Pool& shared = pool();
    {
        std::lock_guard<std::mutex> hold(shared.lock);
        task.state.store(TaskState::done);
    }
    shared.changed.notify_all();
}

// The next queued task that no thread has claimed, claimed; null when the
// queue holds none. Called with the lock held.
PoolTask* takeQueued(Pool& shared) {
    while (!shared.queue.empty()) {
        PoolTask* task = shared.queue.front();
        shared.queue.pop_front();
        if (claim(*task)) return task;
    }
    return nullptr;
}

void workerLoop() {
    Pool& shared = pool();
    for (;;) {
        PoolTask* task = nullptr;
        {
            std::unique_lock<std::mutex> hold(shared.lock);
            shared.changed.wait(hold, [&] { return (task = takeQueued(shared)) != nullptr; });
        }
        run(*task);
    }
}

}  // namespace

void setPackingThreads(unsigned threads) {
    Pool& shared = pool();
    if (threads < 1) threads = 1;
    for (unsigned started = shared.threads; started < threads; ++started) std::thread(workerLoop).detach();
    if (threads > shared.threads) shared.threads = threads;
}

unsigned packingThreads() { return pool().threads; }

void submitTask(PoolTask& task) {
    Pool& shared = pool();
    if (shared.threads == 1) return;  // finishTask runs it
    {
        std::lock_guard<std::mutex> hold(shared.lock);
        shared.queue.push_back(&task);
    }
    shared.changed.notify_one();
}

// Takes `task` off the queue. It is looked for from both ends at once: a
// caller finishes its tasks in the order it queued them (the oldest at the
// front) or in reverse (the newest at the back), so the search stays short.
void unqueue(std::deque<PoolTask*>& queue, const PoolTask& task) {
    const size_t count = queue.size();
    for (size_t i = 0; i < count; ++i) {
        const size_t at = i % 2 == 0 ? i / 2 : count - 1 - i / 2;
        if (queue[at] != &task) continue;
        queue.erase(queue.begin() + static_cast<std::ptrdiff_t>(at));
        return;
    }
}

// Runs `task` here if no thread has claimed it, taking it off the queue,
// which must not keep a task that its owner may free once it is done.
bool runHereIfQueued(Pool& shared, PoolTask& task) {
    {
        std::lock_guard<std::mutex> hold(shared.lock);
        if (!claim(task)) return false;
        unqueue(shared.queue, task);
    }
    run(task);
    return true;
}

void finishTask(PoolTask& task) {
    Pool& shared = pool();
    if (!runHereIfQueued(shared, task)) {
        for (;;) {
            PoolTask* other = nullptr;
            {
                std::unique_lock<std::mutex> hold(shared.lock);
                shared.changed.wait(hold, [&] {
                    return task.state.load() == TaskState::done || (other = takeQueued(shared)) != nullptr;
                });
                if (other == nullptr) break;
            }
            run(*other);
        }
    }
    if (task.error) std::rethrow_exception(task.error);
}

void runSideBySide(const std::vector<std::function<void()>>& work) {
    std::vector<PoolTask> tasks(work.size());
    for (size_t i = 0; i < work.size(); ++i) {
        tasks[i].work = work[i];
        submitTask(tasks[i]);
    }
    // In reverse: the tasks queued last are the least likely to have been
    // taken. Every task is finished before anything is thrown, as the
    // queue and the workers may still hold them.
    std::exception_ptr first;
    for (size_t i = tasks.size(); i-- > 0;) {
        try {
            finishTask(tasks[i]);
        } catch (...) {
            first = std::current_exception();
        }
    }
    if (first) std::rethrow_exception(first);
}

}  // namespace selfext
