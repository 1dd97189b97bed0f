#pragma once
// A throw-away certificate authority and server certificates made with the openssl tool,
// for TLS tests (trust it through SSL_CERT_FILE or a client's CA file setting).
#include <filesystem>
#include <string>
#include <vector>

namespace corvanite::test_support {

struct TestPki {
    std::filesystem::path dir;
    std::filesystem::path ca_cert;          // ca.pem: the root to trust
    std::filesystem::path ca_key;           // ca.key
    std::filesystem::path server_cert;      // server.pem: leaf for the requested names, signed by the CA
    std::filesystem::path server_key;       // server.key
    std::filesystem::path wrong_host_cert;  // wrong_host.pem: signed by the same CA, only for "wrong-host.invalid"
    std::filesystem::path wrong_host_key;   // wrong_host.key
};

// The host name the wrong-host leaf is made for.
inline constexpr const char* kWrongHostName = "wrong-host.invalid";

// Writes the CA and both leaves into `dir` (created if missing). Each name becomes a
// subjectAltName entry: IP for a numeric address, DNS otherwise. Throws with openssl's
// output when a step fails.
TestPki make_test_pki(const std::filesystem::path& dir,
                      const std::vector<std::string>& names = {"localhost", "127.0.0.1"});

}  // namespace corvanite::test_support
