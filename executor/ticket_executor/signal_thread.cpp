// The interrupt thread: SIGINT is delivered to a thread through a connected pair of local
// stream sockets. The handler only writes one byte to every registered socket (and chains
// to a handler that was installed before it); the thread does the rest.
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include "exchange_lib/log/log.hpp"
#include "executor/ticket_executor/ticket_executor.hpp"

namespace corvanite::ticket_executor::ticket_executor {

namespace {

constexpr std::string_view kTarget = "executor::ticket_executor::ticket_executor";

// Write ends of the executors' signal pipes, as fd + 1 (0: free slot), and per slot the
// number of handlers between reading the slot and finishing their write. Lock-free, since the
// handler uses them. A thread frees its slot first and closes the descriptor only once no
// handler can still hold it: a closed number may at once belong to another connection.
constexpr std::size_t kSlots = 64;
std::array<std::atomic<int>, kSlots> g_slots{};
std::array<std::atomic<int>, kSlots> g_writers{};
struct sigaction g_previous {};
std::once_flag g_installed;
bool g_install_failed = false;

void on_sigint(int sig, siginfo_t* info, void* ctx) {
    const int saved = errno;
    for (std::size_t i = 0; i < kSlots; ++i) {
        g_writers[i].fetch_add(1, std::memory_order_seq_cst);
        const int fd = g_slots[i].load(std::memory_order_seq_cst) - 1;
        if (fd >= 0) {
            const char byte = 1;
            (void)::send(fd, &byte, 1, MSG_DONTWAIT | MSG_NOSIGNAL);
        }
        g_writers[i].fetch_sub(1, std::memory_order_seq_cst);
    }
    if (g_previous.sa_flags & SA_SIGINFO) {
        if (g_previous.sa_sigaction) g_previous.sa_sigaction(sig, info, ctx);
    } else if (g_previous.sa_handler != SIG_DFL && g_previous.sa_handler != SIG_IGN && g_previous.sa_handler) {
        g_previous.sa_handler(sig);
    }
    errno = saved;
}

void install_handler() {
    struct sigaction sa {};
    sa.sa_sigaction = on_sigint;
    sa.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&sa.sa_mask);
    struct sigaction previous {};
    if (::sigaction(SIGINT, &sa, &previous) != 0) {
        g_install_failed = true;
        return;
    }
    // Installing twice (another library re-registering us) must not make us chain to ourselves.
    if (!((previous.sa_flags & SA_SIGINFO) && previous.sa_sigaction == on_sigint)) g_previous = previous;
}

int take_slot(int fd) {
    for (std::size_t i = 0; i < kSlots; ++i) {
        int expected = 0;
        if (g_slots[i].compare_exchange_strong(expected, fd + 1, std::memory_order_acq_rel)) return static_cast<int>(i);
    }
    return -1;
}

// Frees the slot and returns once no handler can still write to its descriptor.
void release_slot(int slot) {
    const auto i = static_cast<std::size_t>(slot);
    g_slots[i].store(0, std::memory_order_seq_cst);
    while (g_writers[i].load(std::memory_order_seq_cst) != 0) std::this_thread::yield();
}

// Reads whatever is queued without waiting.
void drain(int fd) {
    char buf[1024];
    while (::recv(fd, buf, sizeof buf, MSG_DONTWAIT) > 0) {
    }
}

// Blocks until the next signal byte; false when the pipe failed or the loop has gone. The
// periodic look at the loop frees the pipe and its slot of a stopped executor without
// waiting for a signal that may never come.
bool wait_signal(int fd, const events::EventSender& tx) {
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        const int n = ::poll(&p, 1, 250);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) {
            if (!tx.has_receiver()) return false;
            continue;
        }
        char byte = 0;
        const ssize_t r = ::recv(fd, &byte, 1, MSG_DONTWAIT);
        if (r == 1) return true;
        if (r == 0) return false;
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
    }
}

void signal_thread(events::EventSender tx, int read_fd, int write_fd, int slot) {
    pthread_setname_np(pthread_self(), "cv-signal");
    try {
        bool delivered = false;
        while (wait_signal(read_fd, tx)) {
            if (delivered) {
                // A second interrupt: the operator wants out now.
                std::fflush(nullptr);
                ::_exit(0);
            }
            if (!send_timer_event(tx, events::TimerEvent::interrupt())) break;
            delivered = true;
        }
    } catch (const std::exception& e) {
        log::error(kTarget, "executor thread failed", {{"thread", "signal"}, {"e", e.what()}});
    }
    release_slot(slot);
    ::close(write_fd);
    ::close(read_fd);
}

}  // namespace

void spawn_signal_thread(events::EventSender tx) {
    int fds[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        const std::string text = std::error_code(errno, std::generic_category()).message();
        std::fprintf(stderr, "Failed to register signal handlers: %s\n", text.c_str());
        return;
    }
    // Drained before the handler can write to it: a signal that arrives while the thread is
    // still starting must not be drained away.
    drain(fds[0]);
    std::call_once(g_installed, install_handler);
    const int slot = g_install_failed ? -1 : take_slot(fds[1]);
    if (slot < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        std::fprintf(stderr, "Failed to register signal handlers: %s\n",
                     g_install_failed ? "sigaction refused SIGINT" : "too many executors");
        return;
    }
    try {
        std::thread(signal_thread, std::move(tx), fds[0], fds[1], slot).detach();
    } catch (const std::system_error&) {
        release_slot(slot);
        ::close(fds[0]);
        ::close(fds[1]);
        throw std::runtime_error("failed to spawn thread");
    }
}

}  // namespace corvanite::ticket_executor::ticket_executor
