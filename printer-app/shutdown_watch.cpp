// printer-app/shutdown_watch.cpp - a shutdown does not wait a minute for a printer that cannot be reached
#include "printer-app/shutdown_watch.h"

#include <signal.h>
#include <unistd.h>

#include <mutex>

namespace om::app {
namespace {

struct sigaction papplTerm {};
struct sigaction papplInt {};

void Chain(const struct sigaction& next, int signal, siginfo_t* info, void* context) {
    if ((next.sa_flags & SA_SIGINFO) != 0 && next.sa_sigaction != nullptr) next.sa_sigaction(signal, info, context);
    else if (next.sa_handler != SIG_DFL && next.sa_handler != SIG_IGN && next.sa_handler != nullptr) next.sa_handler(signal);
}

void OnSignal(int signal, siginfo_t* info, void* context) {
    NoteShutdown();
    Chain(signal == SIGTERM ? papplTerm : papplInt, signal, info, context);
}

// The shutdown's time is up: the process ends (async-signal-safe calls only).
void OnAlarm(int) {
    static const char kMessage[] =
        "om-printer-app: a job still waits for its printer 10 seconds after the shutdown began; the server ends "
        "without it (it is queued again at the next start).\n";
    [[maybe_unused]] const ssize_t n = ::write(2, kMessage, sizeof kMessage - 1);
    ::_exit(0);
}

}  // namespace

void NoteShutdown() {
    // The first shutdown sets the alarm; a later one leaves it running.
    const unsigned left = ::alarm(kShutdownSeconds);
    if (left != 0) ::alarm(left);
}

void StartShutdownWatch() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction alarmAction {};
        alarmAction.sa_handler = OnAlarm;
        sigemptyset(&alarmAction.sa_mask);
        ::sigaction(SIGALRM, &alarmAction, nullptr);
        struct sigaction mine {};
        mine.sa_sigaction = OnSignal;
        mine.sa_flags = SA_SIGINFO | SA_RESTART;
        sigemptyset(&mine.sa_mask);
        ::sigaction(SIGTERM, &mine, &papplTerm);
        ::sigaction(SIGINT, &mine, &papplInt);
    });
}

}  // namespace om::app
