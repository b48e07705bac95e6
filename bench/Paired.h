// Paired rounds of an operation and its baseline: every benchmark iteration
// is one round that times a block of baseline runs and a block of operation
// runs back to back (which goes first alternates from round to round), so
// both sides of a round see the same state of a shared machine. Reported:
// the medians over the rounds of each side's time per run (base_us, op_us)
// and of the round's ratio operation / baseline (ratio, with its quartiles
// ratio_q1 and ratio_q3).
#ifndef ZPWKW_BENCH_PAIRED_H
#define ZPWKW_BENCH_PAIRED_H

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace paired {

inline double Quantile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[static_cast<size_t>(q * static_cast<double>(v.size() - 1) + 0.5)];
}

// Runs base() and op() perBlock times each per round; both return nothing.
template <class Base, class Op>
void Rounds(benchmark::State &state, int perBlock, Base base, Op op) {
  using Clock = std::chrono::steady_clock;
  std::vector<double> baseUs, opUs, ratio;
  auto block = [perBlock](auto &fn) {
    Clock::time_point t0 = Clock::now();
    for (int i = 0; i < perBlock; ++i) fn();
    return std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / perBlock;
  };
  base();  // one untimed run of each side first: caches, lazily built fixtures
  op();
  bool baseFirst = true;
  for (auto _ : state) {
    double b, o;
    if (baseFirst) {
      b = block(base);
      o = block(op);
    } else {
      o = block(op);
      b = block(base);
    }
    baseFirst = !baseFirst;
    baseUs.push_back(b);
    opUs.push_back(o);
    ratio.push_back(o / b);
  }
  state.counters["base_us"] = Quantile(baseUs, 0.5);
  state.counters["op_us"] = Quantile(opUs, 0.5);
  state.counters["ratio"] = Quantile(ratio, 0.5);
  state.counters["ratio_q1"] = Quantile(ratio, 0.25);
  state.counters["ratio_q3"] = Quantile(ratio, 0.75);
  state.counters["rounds"] = static_cast<double>(ratio.size());
}

}  // namespace paired

#endif
