// printer-app/shutdown_watch.cpp - a shutdown does not wait a minute for a printer that cannot be reached
#include "printer-app/shutdown_watch.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

namespace om::app {
namespace {

// The process's one shutdown: when it began (steady seconds), 0 before.
std::atomic<long> shutdownBegan{0};
struct sigaction papplTerm {};
struct sigaction papplInt {};

long Now() {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch()).count()) + 1;
}

void Chain(const struct sigaction& next, int signal, siginfo_t* info, void* context) {
    if ((next.sa_flags & SA_SIGINFO) != 0 && next.sa_sigaction != nullptr) next.sa_sigaction(signal, info, context);
    else if (next.sa_handler != SIG_DFL && next.sa_handler != SIG_IGN && next.sa_handler != nullptr) next.sa_handler(signal);
}

void OnSignal(int signal, siginfo_t* info, void* context) {
    NoteShutdown();
    Chain(signal == SIGTERM ? papplTerm : papplInt, signal, info, context);
}

void Watch() {
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        const long began = shutdownBegan.load();
        if (began != 0 && Now() - began >= kShutdownSeconds) {
            static const char kMessage[] =
                "om-printer-app: a job still waits for its printer 10 seconds after the shutdown began; the server "
                "ends without it (it is queued again at the next start).\n";
            [[maybe_unused]] const ssize_t n = ::write(2, kMessage, sizeof kMessage - 1);
            ::_exit(0);
        }
    }
}

}  // namespace

void NoteShutdown() {
    long expected = 0;
    shutdownBegan.compare_exchange_strong(expected, Now());
}

void StartShutdownWatch() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction mine {};
        mine.sa_sigaction = OnSignal;
        mine.sa_flags = SA_SIGINFO | SA_RESTART;
        sigemptyset(&mine.sa_mask);
        ::sigaction(SIGTERM, &mine, &papplTerm);
        ::sigaction(SIGINT, &mine, &papplInt);
        std::thread(Watch).detach();
    });
}

}  // namespace om::app
