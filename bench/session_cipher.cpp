// Throughput of the connection cipher beside OpenSSL's AES-256-OFB, both on
// the same buffer sizes in the same run. Reported as bytes per second; the
// ratio benchmark times both alternately in one loop (in CPU time) and
// reports the session cipher's time over OpenSSL's ("ratio", 1.0 = as fast).
#include <chrono>
#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include "bench/thread_cpu_clock.h"
#include "net/session_cipher.h"

namespace {

std::vector<std::uint8_t> Material() {
  std::vector<std::uint8_t> m(256);
  for (std::size_t i = 0; i < m.size(); ++i) m[i] = static_cast<std::uint8_t>(i * 73 + 11);
  return m;
}

// OpenSSL's AES-256-OFB keyed like the session cipher's first bytes (the
// fold differs, which does not change the speed).
class OpenSslOfb {
 public:
  OpenSslOfb() {
    const auto material = Material();
    m_ctx = EVP_CIPHER_CTX_new();
    m_ok = m_ctx != nullptr && EVP_EncryptInit_ex(m_ctx, EVP_aes_256_ofb(), nullptr,
                                                  material.data(), material.data() + 16) == 1;
  }
  ~OpenSslOfb() { EVP_CIPHER_CTX_free(m_ctx); }
  OpenSslOfb(const OpenSslOfb&) = delete;
  OpenSslOfb& operator=(const OpenSslOfb&) = delete;

  bool ok() const { return m_ok; }
  bool apply(std::vector<std::uint8_t>& data) {
    int outLength = 0;
    return EVP_EncryptUpdate(m_ctx, data.data(), &outLength, data.data(),
                             static_cast<int>(data.size())) == 1;
  }

 private:
  EVP_CIPHER_CTX* m_ctx = nullptr;
  bool m_ok = false;
};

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
  OpenSslOfb ofb;
  if (!ofb.ok()) {
    state.SkipWithError("EVP init failed");
    return;
  }
  std::vector<std::uint8_t> data(static_cast<std::size_t>(state.range(0)), 0x5a);
  for (auto _ : state) {
    if (!ofb.apply(data)) {
      state.SkipWithError("EVP update failed");
      break;
    }
    benchmark::DoNotOptimize(data.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

// Arguments: buffer size, step (1) or plain OFB (0). Each iteration runs
// about 16 KiB through each cipher, so clock reads stay negligible; both are
// timed in this thread's CPU time.
void BM_SessionCipherOverOpenSsl(benchmark::State& state) {
  using Clock = ThreadCpuClock;
  const std::size_t size = static_cast<std::size_t>(state.range(0));
  const bool step = state.range(1) != 0;
  SessionCipher cipher;
  cipher.SetKey(Material());
  OpenSslOfb ofb;
  if (!ofb.ok()) {
    state.SkipWithError("EVP init failed");
    return;
  }
  std::vector<std::uint8_t> ours(size, 0x5a), theirs(size, 0x5a);
  const int repeats = size >= (16u << 10) ? 1 : static_cast<int>((16u << 10) / size);
  Clock::duration oursTime{}, theirsTime{};
  for (auto _ : state) {
    const auto start = Clock::now();
    for (int r = 0; r < repeats; ++r) cipher.Apply(ours.data(), ours.size(), step);
    benchmark::ClobberMemory();
    const auto middle = Clock::now();
    for (int r = 0; r < repeats; ++r) ofb.apply(theirs);
    benchmark::ClobberMemory();
    const auto end = Clock::now();
    oursTime += middle - start;
    theirsTime += end - middle;
  }
  const double bytes =
      static_cast<double>(state.iterations()) * repeats * static_cast<double>(size);
  state.counters["ratio"] = std::chrono::duration<double>(oursTime).count() /
                            std::chrono::duration<double>(theirsTime).count();
  state.counters["session_MBps"] = bytes / 1e6 / std::chrono::duration<double>(oursTime).count();
  state.counters["openssl_MBps"] = bytes / 1e6 / std::chrono::duration<double>(theirsTime).count();
}

// 64 bytes is a small protocol message, 1024 one chunk, 64 KiB a bulk read.
BENCHMARK(BM_SessionCipherApplyStep)->Arg(64)->Arg(1024)->Arg(16 << 10)->Arg(64 << 10);
BENCHMARK(BM_SessionCipherApplyPlain)->Arg(64)->Arg(1024)->Arg(16 << 10)->Arg(64 << 10);
BENCHMARK(BM_OpenSslAes256Ofb)->Arg(64)->Arg(1024)->Arg(16 << 10)->Arg(64 << 10);
BENCHMARK(BM_SessionCipherOverOpenSsl)->ArgsProduct({{64, 1024, 16 << 10, 64 << 10}, {1, 0}});

}  // namespace
