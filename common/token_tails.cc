// These tables define the format. They are computed by the compiler from the four arithmetic
// operations alone, so no maths library can change them.
#include "common/token_tails.h"

#include <algorithm>
#include <numeric>

namespace vek {

namespace {

using TokenProbs = std::array<uint16_t, kNonzeroTokens>;
using TailProbs = std::array<uint8_t, kModelTailNodes>;

// How far the smallest magnitude of each token lies above 1.
constexpr int kTokenStarts[kNonzeroTokens] = {0, 1, 2, 3, 4, 6, 10, 18, 34, 66};

// A tail node parts the tokens first..split - 1 from the tokens split..end - 1.
struct TailNode {
  int first, split, end;
};
constexpr TailNode kTailNodes[kModelTailNodes] = {{1, 4, 10}, {1, 2, 4},  {2, 3, 4}, {4, 6, 10},
                                                  {4, 5, 6},  {6, 8, 10}, {6, 7, 8}, {8, 9, 10}};

// For x >= 1, where Newton's iteration falls steadily until it has converged.
constexpr double square_root(double x) {
  for (double root = x;;) {
    const double next = (root + x / root) / 2;
    if (next >= root) return root;
    root = next;
  }
}

// Entry t is the chance of token t or a later one. A magnitude is at least k above 1 with chance
// (1 + slope * k)^-8, and the slope is such that a one has the probability `pivot`.
constexpr std::array<double, kNonzeroTokens + 1> survival(int pivot) {
  const double slope = square_root(square_root(square_root(256.0 / (256 - pivot)))) - 1;
  std::array<double, kNonzeroTokens + 1> chances{};
  for (int token = 0; token < kNonzeroTokens; ++token) {
    double power = 1 + slope * kTokenStarts[token];
    for (int i = 0; i < 3; ++i) power *= power;
    chances[token] = 1 / power;
  }
  return chances;
}

constexpr int round_to_int(double x) { return static_cast<int>(x + 0.5); }

constexpr TokenProbs token_probs(int pivot) {
  const auto chances = survival(pivot);
  TokenProbs probs{};
  probs[0] = static_cast<uint16_t>(prob_to_q15(static_cast<uint8_t>(pivot)));
  int remainder = kCdfTotal - probs[0];
  for (int token = 1; token < kNonzeroTokens; ++token) {
    const double mass = chances[token] - chances[token + 1];
    probs[token] = static_cast<uint16_t>(std::max(round_to_int(mass * kCdfTotal), 1));
    remainder -= probs[token];
  }
  *std::max_element(probs.begin() + 1, probs.end()) += remainder;
  return probs;
}

constexpr TailProbs tail_probs(int pivot) {
  const auto chances = survival(pivot);
  TailProbs probs{};
  for (int node = 0; node < kModelTailNodes; ++node) {
    const auto [first, split, end] = kTailNodes[node];
    const double share = (chances[first] - chances[split]) / (chances[first] - chances[end]);
    probs[node] = static_cast<uint8_t>(std::clamp(round_to_int(256 * share), 1, kMaxProb));
  }
  return probs;
}

template <typename Row>
constexpr std::array<Row, kMaxProb> tabulate(Row (*row_of)(int pivot)) {
  std::array<Row, kMaxProb> table{};
  for (int pivot = 1; pivot <= kMaxProb; ++pivot) table[pivot - 1] = row_of(pivot);
  return table;
}

}  // namespace

// In both tables, the format fixes a few entries at values that the model only comes close to.

constexpr std::array<TokenProbs, kMaxProb> zq5_pareto8_token_probs = [] {
  auto table = tabulate(token_probs);
  table[kEvenProb - 1] = {16384, 7725, 3862, 2029, 1747, 831, 174, 14, 1, 1};
  return table;
}();

constexpr ModelTailTable zq5_pareto8_full = [] {
  auto table = tabulate(tail_probs);
  table[kEvenProb - 1] = {213, 145, 170, 238, 173, 255, 237, 252};
  table[kMaxProb - 1] = {255, 246, 247, 255, 239, 255, 253, 255};
  return table;
}();

static_assert(zq5_pareto8_token_probs.front() ==
              TokenProbs{128, 127, 127, 126, 251, 495, 965, 1832, 3305, 25412});
static_assert(zq5_pareto8_token_probs.back() == TokenProbs{32640, 117, 4, 1, 1, 1, 1, 1, 1, 1});
static_assert(zq5_pareto8_full.front() == TailProbs{3, 86, 128, 6, 86, 23, 88, 29});

// Every token is codable at every pivot.
static_assert(std::ranges::all_of(zq5_pareto8_token_probs, [](const TokenProbs& probs) {
  return std::ranges::min(probs) > 0 && std::accumulate(probs.begin(), probs.end(), 0) == kCdfTotal;
}));

}  // namespace vek
