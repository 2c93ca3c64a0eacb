// Decoding and writing the largest state document, the verification cache of a whole client.
#include <benchmark/benchmark.h>

#include <string>

#include "records/records_json.hpp"

namespace {

// Builds the same cache for the same count on each call, so runs are comparable. The index in each
// key keeps the records distinct.
velmoran::VerificationCache make_cache(int entries) {
  velmoran::VerificationCache cache{1, {}, std::nullopt};
  for (int i = 0; i < entries; ++i) {
    // The modulo keeps the repeated character within the hex letters a to f: entry 7 gets 64 times
    // 'b'.
    const std::string digest(64, static_cast<char>('a' + i % 6));
    cache.files["c:\\games\\wow|data/file-" + std::to_string(i) + ".mpq"] = {
        digest, digest, {1048576u + static_cast<std::uint64_t>(i), 1700000000000000000u + static_cast<unsigned>(i),
                         1600000000000000000u, "123:4:" + std::to_string(i), "133500000000000000"}};
  }
  return cache;
}

void BM_DecodeVerificationCache(benchmark::State& state) {
  // The JSON text is made before the loop, so only decoding is timed.
  const std::string text = velmoran::to_json(make_cache(static_cast<int>(state.range(0))));
  for (auto _ : state) {
    auto cache = velmoran::decode_verification_cache(text);
    benchmark::DoNotOptimize(cache);
  }
  // Throughput counts the JSON text's length once per iteration.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_DecodeVerificationCache)->Arg(1000)->Arg(20000);

void BM_WriteVerificationCache(benchmark::State& state) {
  // Built once outside the timed loop; each iteration then pays for creating and freeing its own
  // string.
  const velmoran::VerificationCache cache = make_cache(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    std::string text = velmoran::to_json(cache);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_WriteVerificationCache)->Arg(1000)->Arg(20000);

}  // namespace

BENCHMARK_MAIN();
