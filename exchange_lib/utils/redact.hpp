#pragma once
// Masking of secrets in texts that leave the process: log lines, error texts, answers. One
// place decides what a secret looks like, so every path masks the same way:
// - the password of a URL's userinfo: "scheme://user:***@host";
// - the value of a query parameter with a secret name: "signature=***";
// - the value of a JSON member with a secret name, whatever its type: "listenKey":"***";
// - the value of a header line that carries a secret, as a peer echoing a request shows it:
//   "OK-ACCESS-PASSPHRASE: ***", "Proxy-Authorization: ***".
// Secret names (compared without case, '_' and '-'): signature, sign, listenKey, secret,
// apiSecret, secretKey, privateKey, passphrase, apiPassphrase, password, token, accessToken,
// clientSecret, refreshToken;
// and the headers of `header_name`, which are secret names too.
// Besides names, the secret texts themselves (configured secrets, passphrases, keys, the
// service key, a proxy password and its Basic form) are masked wherever they appear, since a
// peer may echo a request's header values without their names.
#include <string>
#include <string_view>

namespace corvanite::redact {

bool secret_name(std::string_view name);

// Makes `value` a secret text for the rest of the process. One shorter than eight characters
// is not kept: it would mask ordinary words and numbers, and no venue issues secrets that
// short. Thread-safe. It is masked in every form a peer may echo it: raw, JSON-escaped (any
// mix of "\"", "\\", "\/", "\u003c" or "\u003C" and the like, also escaped twice, as a body
// quoted inside an error that is quoted again) and percent-encoded.
void remember(std::string_view value);
// `text` with only the remembered secret texts masked: for the system's own messages, whose
// words ("api_key: ...") would read as secret header lines to `text()`.
std::string remembered(std::string_view text);
// Forgets every remembered text (tests).
void forget_remembered();

// The request headers that carry a key, a signature, a passphrase or a login, compared
// without case and with '_' read as '-': every venue's (X-MBX-APIKEY, X-BAPI-API-KEY,
// X-BAPI-SIGN, OK-ACCESS-KEY/-SIGN/-PASSPHRASE, ACCESS-KEY/-SIGN/-PASSPHRASE,
// KC-API-KEY/-SIGN/-PASSPHRASE, KEY, SIGN, API-Key, API-Sign, orderly-key,
// orderly-signature), the service key X-API-Key, Authorization and Proxy-Authorization.
// "KEY" and "SIGN" count as header lines only at a line's start.
bool header_name(std::string_view name);

// False when `text` holds nothing `text()` would mask (no secret name before a '=' or ':', no
// '@', no escape): a cheap test that spares the copy for the texts of most log lines.
// Also true when it holds a remembered secret text.
bool may_hold_secret(std::string_view text);

// One URL: userinfo as "user:***@" (also when the password holds an unescaped '@' or '/', and
// for "http:user:pw@host" without slashes) and secret query values as "***".
std::string url(std::string_view url);

// A JSON text (a frame): every member with a secret name gets the value "***". Keys are
// compared after their escapes are decoded ("listen\u004bey" is listenKey).
std::string json(std::string_view text);

// Any text built from a URL, a body or a library's error buffer: the remembered secret texts,
// the JSON members, the header lines, the query parameters and every URL in it, as above.
// Texts without a secret come back unchanged.
std::string text(std::string_view text);

}  // namespace corvanite::redact
