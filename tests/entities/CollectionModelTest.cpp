// Random operation sequences on the ordered, u32-hashed, string-hashed and child
// collections, with reactors that throw, unregister, detach and drop references during
// their notices, checked step by step against a std::map model (support/OperationSequence.h,
// which the operation-sequence fuzz target runs too). VORN_MODEL_SEEDS asks for more seeds.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>

#include "support/CollectionDriver.h"
#include "support/OperationSequence.h"

namespace {

using namespace Testing;

class RandomSequences : public ::testing::TestWithParam<int> {};

TEST_P(RandomSequences, MatchTheModel) {
  char const* env = std::getenv("VORN_MODEL_SEEDS");
  unsigned const seeds = env ? static_cast<unsigned>(std::stoul(env)) : 50;
  for (unsigned seed = 1; seed <= seeds; ++seed) {
    auto d = makeCollectionDriver(GetParam(), OperationSequence::kReactors);
    OperationSequence run(*d);
    std::mt19937 rng(seed);
    for (int i = 0; i < 2000; ++i) {
      auto const op = static_cast<std::uint8_t>(rng());
      auto const a = static_cast<std::uint8_t>(rng());
      // Reactor misbehaviour and entity drops are rarer than collection operations, so
      // long walks build up between them.
      if (op % 10 == 9 && rng() % 8 != 0)
        continue;
      std::string const broke = run.step(op, a, static_cast<std::uint8_t>(rng()));
      ASSERT_EQ(broke, "") << "seed " << seed << ", step " << i << ", op " << op % 10;
    }
  }
}

std::string collectionName(::testing::TestParamInfo<int> const& info) {
  return makeCollectionDriver(info.param, 0)->name();
}

INSTANTIATE_TEST_SUITE_P(All, RandomSequences, ::testing::Range(0, kCollectionDrivers),
                         collectionName);

} // namespace
