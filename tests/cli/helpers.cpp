#include "tests/cli/helpers.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace corvanite::cli_test {

namespace fs = std::filesystem;

FakeDaemon::FakeDaemon(const fs::path& socket, Answer answer) : socket_(socket), answer_(std::move(answer)) {
    fs::create_directories(socket.parent_path());
    listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socket.c_str(), sizeof(addr.sun_path) - 1);
    ::unlink(socket.c_str());
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(listen_fd_, 16) != 0)
        throw std::runtime_error("fake daemon: cannot listen on " + socket.string());
    if (::pipe2(wake_, O_CLOEXEC) != 0) throw std::runtime_error("fake daemon: pipe");
    thread_ = std::thread([this] { serve(); });
}

FakeDaemon::~FakeDaemon() {
    (void)::write(wake_[1], "x", 1);
    thread_.join();
    ::close(listen_fd_);
    ::close(wake_[0]);
    ::close(wake_[1]);
    ::unlink(socket_.c_str());
}

std::vector<std::string> FakeDaemon::requests() const {
    std::lock_guard lock(mu_);
    return requests_;
}

void FakeDaemon::serve() {
    for (;;) {
        pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) continue;
        if (fds[1].revents) return;
        const int conn = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (conn < 0) continue;
        std::string line;
        char c;
        bool stopped = false;
        while (!stopped) {
            pollfd cf[2] = {{conn, POLLIN, 0}, {wake_[0], POLLIN, 0}};
            ::poll(cf, 2, -1);
            if (cf[1].revents)
                stopped = true;
            else if (::read(conn, &c, 1) != 1)
                break;
            else {
                line += c;
                if (c == '\n') break;
            }
        }
        if (stopped) {
            ::close(conn);
            return;
        }
        // A connect probe sends nothing: it is not a request.
        if (!line.empty()) {
            {
                std::lock_guard lock(mu_);
                requests_.push_back(line);
            }
            if (auto reply = answer_(line)) (void)::send(conn, reply->data(), reply->size(), MSG_NOSIGNAL);
        }
        ::close(conn);
    }
}

std::string result_line(const std::string& result_json) {
    return R"({"jsonrpc":"2.0","result":)" + result_json + R"(,"id":1})" + "\n";
}

std::string error_line(int code, const std::string& message) {
    return R"({"jsonrpc":"2.0","error":{"code":)" + std::to_string(code) + R"(,"message":")" + message +
           R"("},"id":1})" + "\n";
}

fs::path corvanite_binary() {
    static const fs::path binary = [] {
        if (const char* dir = std::getenv("CORVANITE_BINARY_DIR")) return fs::absolute(fs::path(dir) / "corvanite");
        return fs::absolute(CORVANITE_BINARY);
    }();
    return binary;
}

RunResult run_corvanite(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                        const std::string& input, int timeout_ms, const char* stdout_file) {
    int in[2], out[2], err[2];
    if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC)) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    if (stdout_file != nullptr)
        posix_spawn_file_actions_addopen(&fa, 1, stdout_file, O_WRONLY, 0);
    else
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);

    std::vector<std::string> envs;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string kv = *e;
        if (!env.count(kv.substr(0, kv.find('=')))) envs.push_back(kv);
    }
    for (const auto& [k, v] : env) {
        if (v != kUnset) envs.push_back(k + "=" + v);
    }
    std::vector<char*> envp;
    for (auto& e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);

    const std::string exe = corvanite_binary().string();
    std::vector<std::string> argv_s = {exe};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);

    // A session of its own: no controlling terminal, whatever runs the tests.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, exe.c_str(), &fa, &attr, argv.data(), envp.data());
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    if (rc != 0) throw std::runtime_error("spawn " + exe + ": " + std::strerror(rc));
    (void)::write(in[1], input.data(), input.size());
    ::close(in[1]);

    RunResult r;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    bool out_open = true, err_open = true;
    while (out_open || err_open) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            ::kill(pid, SIGKILL);
            break;
        }
        pollfd fds[2] = {{out_open ? out[0] : -1, POLLIN, 0}, {err_open ? err[0] : -1, POLLIN, 0}};
        if (::poll(fds, 2, static_cast<int>(left)) <= 0) continue;
        char buf[4096];
        for (int i = 0; i < 2; ++i) {
            if (!fds[i].revents) continue;
            const ssize_t n = ::read(fds[i].fd, buf, sizeof(buf));
            if (n <= 0)
                (i == 0 ? out_open : err_open) = false;
            else
                (i == 0 ? r.out : r.err).append(buf, static_cast<std::size_t>(n));
        }
    }
    ::close(out[0]);
    ::close(err[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

void write_empty_config(const fs::path& data_dir) {
    fs::create_directories(data_dir);
    std::ofstream(data_dir / "config.toml") << "";
}

std::vector<std::string> words(const std::string& line) {
    std::vector<std::string> out;
    std::istringstream in(line);
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace corvanite::cli_test
