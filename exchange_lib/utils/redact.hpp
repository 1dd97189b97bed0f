#pragma once
// Masking of secrets in texts that leave the process: log lines, error texts, answers. One
// place decides what a secret looks like, so every path masks the same way:
// - the password of a URL's userinfo: "scheme://user:***@host";
// - the value of a query parameter with a secret name: "signature=***";
// - the value of a JSON member with a secret name, whatever its type: "listenKey":"***".
// Secret names (compared without case, '_' and '-'): signature, sign, listenKey, secret,
// apiSecret, secretKey, privateKey, passphrase, apiPassphrase, password, token, accessToken.
#include <string>
#include <string_view>

namespace corvanite::redact {

bool secret_name(std::string_view name);

// One URL: userinfo as "user:***@" (also when the password holds an unescaped '@' or '/', and
// for "http:user:pw@host" without slashes) and secret query values as "***".
std::string url(std::string_view url);

// A JSON text (a frame): every member with a secret name gets the value "***". Keys are
// compared after their escapes are decoded ("listen\u004bey" is listenKey).
std::string json(std::string_view text);

// Any text built from a URL, a body or a library's error buffer: the JSON members, the query
// parameters and every URL in it, as above. Texts without a secret come back unchanged.
std::string text(std::string_view text);

}  // namespace corvanite::redact
