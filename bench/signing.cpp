// Request signing costs: HMAC keyed once per credential against keyed per call, Ed25519,
// Keccak-256 (EVM signing hashes a few short messages per request).
#include <benchmark/benchmark.h>

#include <string>

#include "exchange_lib/primitives/encoding.hpp"
#include "exchange_lib/primitives/evm.hpp"
#include "exchange_lib/primitives/keys.hpp"

namespace {

using namespace corvanite::credential;

const std::string kSecret = "NhqPtmdSJYdKjVHjA7PZj4Mge3R5YNiP1e3UZjInClVN65XAbvqqM6A7H5fATj0j";
// A typical signed order query (about 170 bytes).
const std::string kQuery =
    "symbol=BTCUSDT&side=BUY&type=LIMIT&timeInForce=GTX&quantity=0.002&price=64123.40&newClientOrderId="
    "x-1718000000000123&recvWindow=5000&timestamp=1718000000000&reduceOnly=false";

void BM_HmacSha256_OneShot(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(hmac_sha256(kSecret, kQuery));
    state.SetLabel(std::to_string(kQuery.size()) + " bytes");
}
BENCHMARK(BM_HmacSha256_OneShot);

void BM_HmacSha256_Keyed(benchmark::State& state) {
    HmacSigner signer(HmacAlgorithm::Sha256, kSecret);
    for (auto _ : state) benchmark::DoNotOptimize(signer.sign256(kQuery));
}
BENCHMARK(BM_HmacSha256_Keyed);

void BM_HmacSha256_KeyedHex(benchmark::State& state) {
    HmacSigner signer(HmacAlgorithm::Sha256, kSecret);
    for (auto _ : state) benchmark::DoNotOptimize(signer.sign_hex(kQuery));
}
BENCHMARK(BM_HmacSha256_KeyedHex);

void BM_HmacSha512_Keyed(benchmark::State& state) {
    HmacSigner signer(HmacAlgorithm::Sha512, kSecret);
    for (auto _ : state) benchmark::DoNotOptimize(signer.sign512(kQuery));
}
BENCHMARK(BM_HmacSha512_Keyed);

void BM_Ed25519_Sign(benchmark::State& state) {
    const auto key = orderly_key_from_secret_text("BbMQkQYZspmkytduTWvXEtc4mMURjsekJDvty2WtKeSb").value();
    for (auto _ : state) benchmark::DoNotOptimize(key.sign(kQuery));
}
BENCHMARK(BM_Ed25519_Sign);

void BM_Ed25519_BinanceSignature(benchmark::State& state) {
    const std::optional<Ed25519SigningKey> key =
        orderly_key_from_secret_text("BbMQkQYZspmkytduTWvXEtc4mMURjsekJDvty2WtKeSb").value();
    for (auto _ : state) benchmark::DoNotOptimize(binance_signature(key, kSecret, kQuery));
}
BENCHMARK(BM_Ed25519_BinanceSignature);

void BM_Ed25519_FromPem(benchmark::State& state) {
    const std::string pem =
        "-----BEGIN PRIVATE KEY-----\nMC4CAQAwBQYDK2VwBCIEIJ1hsZ3v/VpguoRK9JLsLMREScVpezJpGXA7rAMcrn9g\n"
        "-----END PRIVATE KEY-----\n";
    for (auto _ : state) benchmark::DoNotOptimize(ed25519_key_from_pem(pem));
}
BENCHMARK(BM_Ed25519_FromPem);

// Bytes to hash: one block and a short tail, two blocks and more.
void BM_Keccak256(benchmark::State& state) {
    const std::string data(static_cast<std::size_t>(state.range(0)), 'k');
    for (auto _ : state) benchmark::DoNotOptimize(keccak256(data));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Keccak256)->Arg(32)->Arg(64)->Arg(200)->Arg(1000);

}  // namespace
