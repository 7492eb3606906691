// Throughput of the connection cipher beside OpenSSL's AES-256-OFB, both on
// the same buffer sizes in the same run. Reported as bytes per second.
#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include "net/session_cipher.h"

namespace {

std::vector<std::uint8_t> Material() {
  std::vector<std::uint8_t> m(256);
  for (std::size_t i = 0; i < m.size(); ++i) m[i] = static_cast<std::uint8_t>(i * 73 + 11);
  return m;
}

void SessionCipherApply(benchmark::State& state, bool step) {
  SessionCipher cipher;
  cipher.SetKey(Material());
  std::vector<std::uint8_t> data(static_cast<std::size_t>(state.range(0)), 0x5a);
  for (auto _ : state) {
    if (cipher.Apply(data.data(), data.size(), step) != 0) {
      state.SkipWithError("Apply failed");
      break;
    }
    benchmark::DoNotOptimize(data.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_SessionCipherApplyStep(benchmark::State& state) {
  SessionCipherApply(state, true);
}
void BM_SessionCipherApplyPlain(benchmark::State& state) {
  SessionCipherApply(state, false);
}

void BM_OpenSslAes256Ofb(benchmark::State& state) {
  const auto material = Material();
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (ctx == nullptr || EVP_EncryptInit_ex(ctx, EVP_aes_256_ofb(), nullptr, material.data(),
                                           material.data() + 16) != 1) {
    state.SkipWithError("EVP init failed");
    EVP_CIPHER_CTX_free(ctx);
    return;
  }
  std::vector<std::uint8_t> data(static_cast<std::size_t>(state.range(0)), 0x5a);
  int outLength = 0;
  for (auto _ : state) {
    if (EVP_EncryptUpdate(ctx, data.data(), &outLength, data.data(),
                          static_cast<int>(data.size())) != 1) {
      state.SkipWithError("EVP update failed");
      break;
    }
    benchmark::DoNotOptimize(data.data());
    benchmark::ClobberMemory();
  }
  EVP_CIPHER_CTX_free(ctx);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

// 64 bytes is a small protocol message, 1024 one chunk, 64 KiB a bulk read.
BENCHMARK(BM_SessionCipherApplyStep)->Arg(64)->Arg(1024)->Arg(16 << 10)->Arg(64 << 10);
BENCHMARK(BM_SessionCipherApplyPlain)->Arg(64)->Arg(1024)->Arg(16 << 10)->Arg(64 << 10);
BENCHMARK(BM_OpenSslAes256Ofb)->Arg(64)->Arg(1024)->Arg(16 << 10)->Arg(64 << 10);

}  // namespace
