#include "executor/pub_cli/prompt.hpp"

#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace corvanite::pub_cli::prompt {

namespace {

// What a signal handler needs to put the terminal back; set only while echo is off.
volatile sig_atomic_t g_active = 0;
int g_fd = -1;
termios g_saved{};

constexpr std::array<int, 5> kSignals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP};

extern "C" void restore_and_reraise(int sig) {
    if (g_active) {
        ::tcsetattr(g_fd, TCSAFLUSH, &g_saved);
        (void)!::write(g_fd, "\n", 1);
    }
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

class EchoOff {
public:
    explicit EchoOff(int fd) {
        if (::tcgetattr(fd, &g_saved) != 0) {
            error_ = errno;
            return;
        }
        g_fd = fd;
        struct sigaction sa {};
        sa.sa_handler = restore_and_reraise;
        sigemptyset(&sa.sa_mask);
        for (std::size_t i = 0; i < kSignals.size(); ++i) ::sigaction(kSignals[i], &sa, &previous_[i]);
        termios quiet = g_saved;
        quiet.c_lflag &= static_cast<tcflag_t>(~(ECHO | ECHOE | ECHOK | ECHONL));
        g_active = 1;
        if (::tcsetattr(fd, TCSAFLUSH, &quiet) != 0) error_ = errno;
    }
    ~EchoOff() {
        if (g_active) ::tcsetattr(g_fd, TCSAFLUSH, &g_saved);
        g_active = 0;
        for (std::size_t i = 0; i < kSignals.size(); ++i) ::sigaction(kSignals[i], &previous_[i], nullptr);
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;
    int error() const { return error_; }

private:
    int error_ = 0;
    std::array<struct sigaction, kSignals.size()> previous_{};
};

void write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace

tl::expected<std::string, std::string> read_hidden_line(std::string_view prompt) {
    const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return tl::unexpected(std::string(kNoTerminal) + " (" + std::strerror(errno) + ")");
    std::string line;
    std::string error;
    {
        write_all(fd, prompt);
        EchoOff quiet(fd);
        if (quiet.error() != 0) error = std::strerror(quiet.error());
        bool ended = false;
        while (error.empty()) {
            char c = 0;
            const ssize_t n = ::read(fd, &c, 1);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0)
                error = std::strerror(errno);
            else if (n == 0)
                error = "end of input before a line end";
            else if (c == '\n')
                ended = true;
            else
                line += c;
            if (ended) break;
        }
    }
    write_all(fd, "\n");
    ::close(fd);
    if (!error.empty()) {
        std::fill(line.begin(), line.end(), '\0');
        return tl::unexpected(error);
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

}  // namespace corvanite::pub_cli::prompt
