/*
 * Wraps installed signal handlers so that a signal also arms a repeating timer aimed at one
 * thread. make_timer creates that timer, still disarmed, for the thread that calls it; on_signal
 * arms it and stop_kicking disarms it. They share their state through globals, since a signal
 * handler is handed no object of its own.
 */
#include "process/signal_kick.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <sys/syscall.h>
#include <unistd.h>

namespace varbo::hook {

namespace {

// Indexed by signal number, 1 to 64; slot 0 stays unused.
constexpr int kSignals = 65;
struct sigaction g_previous[kSignals];  // the handler each wrapped signal had
timer_t g_timer;
volatile sig_atomic_t g_timer_ready = 0;
pid_t g_timer_pid = 0;  // the process the timer belongs to

int kick_signal() { return SIGRTMAX - 1; }

void do_nothing(int) {}

void on_signal(int signum, siginfo_t *info, void *context) {
    // The interrupted code may be about to read errno, which the calls below can change.
    const int saved = errno;
    const struct sigaction &before = g_previous[signum];
    if (before.sa_flags & SA_SIGINFO) {
        if (before.sa_sigaction) before.sa_sigaction(signum, info, context);
    } else if (before.sa_handler != SIG_DFL && before.sa_handler != SIG_IGN && before.sa_handler) {
        before.sa_handler(signum);
    }
    if (g_timer_ready) {
        itimerspec every{};
        every.it_value.tv_nsec = every.it_interval.tv_nsec = 100 * 1000 * 1000;
        timer_settime(g_timer, 0, &every, nullptr);  // async-signal-safe
    }
    errno = saved;
}

bool make_timer() {
    const pid_t pid = getpid();
    if (g_timer_ready && g_timer_pid == pid) return true;
    // Cleared before the new timer exists, so that a signal arriving meanwhile does not arm a
    // stale id.
    g_timer_ready = 0;  // a forked child has no timer of its parent's
    struct sigaction quiet{};
    quiet.sa_handler = do_nothing;  // no SA_RESTART: a blocking call returns EINTR
    sigemptyset(&quiet.sa_mask);
    if (sigaction(kick_signal(), &quiet, nullptr) != 0) return false;
    sigevent event{};
    event.sigev_notify = SIGEV_THREAD_ID;
    event.sigev_signo = kick_signal();
    event._sigev_un._tid = static_cast<pid_t>(syscall(SYS_gettid));  // sigev_notify_thread_id
    if (timer_create(CLOCK_MONOTONIC, &event, &g_timer) != 0) return false;
    g_timer_pid = pid;
    g_timer_ready = 1;
    return true;
}

}  // namespace

bool kick_main_thread_on(int signum) {
    if (signum <= 0 || signum >= kSignals || !make_timer()) return false;
    struct sigaction current{};
    if (sigaction(signum, nullptr, &current) != 0) return false;
    // Wrapping twice would store on_signal as its own predecessor, and it would then call itself
    // without end.
    if ((current.sa_flags & SA_SIGINFO) && current.sa_sigaction == on_signal) return true;
    // Must be stored before the wrapper goes in, as the signal can arrive at once.
    g_previous[signum] = current;
    struct sigaction mine = current;
    mine.sa_flags |= SA_SIGINFO;
    mine.sa_sigaction = on_signal;
    return sigaction(signum, &mine, nullptr) == 0;
}

bool kick_this_process() {
    return make_timer();
}

void stop_kicking() {
    if (!g_timer_ready || g_timer_pid != getpid()) return;
    // A zero it_value disarms the timer but keeps it for the next signal.
    itimerspec never{};
    timer_settime(g_timer, 0, &never, nullptr);
}

}  // namespace varbo::hook
