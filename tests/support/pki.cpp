#include "tests/support/pki.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace corvanite::test_support {
namespace {

namespace fs = std::filesystem;

void write_file(const fs::path& p, const std::string& content) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out) throw std::runtime_error("cannot write " + p.string());
}

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs openssl with the arguments, output into a log file; throws with that output on failure.
void openssl(const fs::path& dir, std::vector<std::string> args) {
    const fs::path log = dir / "openssl.log";
    args.insert(args.begin(), "openssl");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, "openssl", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start openssl (is it installed?)");
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) throw std::runtime_error("waitpid on openssl failed");
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::string cmd;
        for (const auto& a : args) cmd += a + ' ';
        throw std::runtime_error("openssl failed: " + cmd + "\n" + read_file(log));
    }
}

bool is_ip(const std::string& name) {
    unsigned char buf[16];
    return inet_pton(AF_INET, name.c_str(), buf) == 1 || inet_pton(AF_INET6, name.c_str(), buf) == 1;
}

std::string random_serial() {
    std::random_device rd;
    std::ostringstream s;
    s << "0x" << std::hex << ((rd() & 0x7fffffffu) | 0x10000000u) << rd();
    return s.str();
}

void make_leaf(const fs::path& dir, const TestPki& pki, const std::string& stem, const std::vector<std::string>& names) {
    std::string san;
    for (const auto& n : names) {
        if (!san.empty()) san += ',';
        san += (is_ip(n) ? "IP:" : "DNS:") + n;
    }
    const fs::path ext = dir / (stem + ".ext");
    write_file(ext,
               "basicConstraints = critical, CA:FALSE\n"
               "keyUsage = critical, digitalSignature, keyEncipherment\n"
               "extendedKeyUsage = serverAuth\n"
               "subjectKeyIdentifier = hash\n"
               "authorityKeyIdentifier = keyid\n"
               "subjectAltName = " + san + "\n");
    const fs::path key = dir / (stem + ".key");
    const fs::path csr = dir / (stem + ".csr");
    const fs::path cert = dir / (stem + ".pem");
    openssl(dir, {"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", key.string()});
    openssl(dir, {"req", "-new", "-key", key.string(), "-subj", "/CN=" + names.front(), "-out", csr.string()});
    openssl(dir, {"x509", "-req", "-in", csr.string(), "-CA", pki.ca_cert.string(), "-CAkey", pki.ca_key.string(),
                  "-set_serial", random_serial(), "-days", "30", "-sha256", "-extfile", ext.string(), "-out",
                  cert.string()});
}

}  // namespace

TestPki make_test_pki(const std::filesystem::path& dir, const std::vector<std::string>& names) {
    if (names.empty()) throw std::invalid_argument("make_test_pki needs at least one name");
    fs::create_directories(dir);
    TestPki pki;
    pki.dir = dir;
    pki.ca_cert = dir / "ca.pem";
    pki.ca_key = dir / "ca.key";
    pki.server_cert = dir / "server.pem";
    pki.server_key = dir / "server.key";
    pki.wrong_host_cert = dir / "wrong_host.pem";
    pki.wrong_host_key = dir / "wrong_host.key";

    const fs::path ca_ext = dir / "ca.ext";
    write_file(ca_ext,
               "[req]\n"
               "distinguished_name = dn\n"
               "x509_extensions = v3_ca\n"
               "prompt = no\n"
               "[dn]\n"
               "CN = corvanite test CA\n"
               "[v3_ca]\n"
               "basicConstraints = critical, CA:TRUE\n"
               "keyUsage = critical, keyCertSign, cRLSign\n"
               "subjectKeyIdentifier = hash\n"
               "authorityKeyIdentifier = keyid:always\n");
    openssl(dir, {"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", pki.ca_key.string()});
    openssl(dir, {"req", "-new", "-x509", "-config", ca_ext.string(), "-key", pki.ca_key.string(), "-days", "30",
                  "-sha256", "-set_serial", random_serial(), "-out", pki.ca_cert.string()});

    make_leaf(dir, pki, "server", names);
    make_leaf(dir, pki, "wrong_host", {kWrongHostName});
    return pki;
}

}  // namespace corvanite::test_support
