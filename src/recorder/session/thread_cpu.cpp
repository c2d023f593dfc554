#include "session/thread_cpu.h"

#include <pthread.h>

#include <vector>

namespace varbo::hook {

namespace {

int64_t read_ns(clockid_t clock) noexcept {
    timespec ts;
    if (clock_gettime(clock, &ts) != 0) return -1;
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// The counts of the running thread, told its end by the thread itself when
// it exits (a recording freed by then is simply gone).
struct Ending {
    std::vector<std::weak_ptr<ThreadCpu>> counts;
    ~Ending() {
        const int64_t now = read_ns(CLOCK_THREAD_CPUTIME_ID);
        for (auto &weak : counts)
            if (auto cpu = weak.lock()) cpu->ended(now);
    }
};
thread_local Ending ending;

}  // namespace

std::shared_ptr<ThreadCpu> ThreadCpu::for_this_thread() {
    auto cpu = std::make_shared<ThreadCpu>();
    if (pthread_getcpuclockid(pthread_self(), &cpu->clock_) == 0) cpu->start_ns_ = read_ns(cpu->clock_);
    ending.counts.push_back(cpu);
    return cpu;
}

void ThreadCpu::freeze() noexcept {
    if (start_ns_ < 0 || end_ns_.load() >= 0) return;
    // A thread that ends meanwhile has its clock gone: its own reading stands.
    int64_t now = read_ns(clock_);
    int64_t none = -1;
    if (now >= 0) end_ns_.compare_exchange_strong(none, now);
}

void ThreadCpu::restart_after_fork() noexcept {
    end_ns_.store(-1);
    start_ns_ = pthread_getcpuclockid(pthread_self(), &clock_) == 0 ? 0 : -1;
}

double ThreadCpu::seconds() const noexcept {
    const int64_t end = end_ns_.load();
    if (start_ns_ < 0 || end < start_ns_) return -1.0;
    return static_cast<double>(end - start_ns_) / 1e9;
}

}  // namespace varbo::hook
