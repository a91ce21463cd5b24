#include "server/session/told_links.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

struct Heard {
  std::map<std::string, std::uint64_t> repeats;
  RToldLinks::Repeats Sink() {
    return [this](const std::string& key, std::uint64_t times) { repeats[key] += times; };
  }
};

TEST(ToldLinks, EachLinkIsToldOnceAndItsRepeatsAreCountedUntilForgotten) {
  RToldLinks told;
  Heard heard;
  EXPECT_TRUE(told.First("a", heard.Sink()));
  EXPECT_TRUE(told.First("b", heard.Sink()));
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(told.First("a", heard.Sink()));
  EXPECT_TRUE(heard.repeats.empty());
  told.Forget(heard.Sink());
  // b met once only: nothing to count.
  EXPECT_EQ(heard.repeats, (std::map<std::string, std::uint64_t>{{"a", 5}}));
  // Forgotten, a link is told again.
  EXPECT_TRUE(told.First("a", heard.Sink()));
}

TEST(ToldLinks, TheOldestLinkMakesRoomAndItsCountIsToldThen) {
  RToldLinks told(2);
  Heard heard;
  told.First("a", heard.Sink());
  told.First("a", heard.Sink());
  told.First("b", heard.Sink());
  EXPECT_TRUE(told.First("c", heard.Sink()));  // a leaves
  EXPECT_EQ(heard.repeats, (std::map<std::string, std::uint64_t>{{"a", 1}}));
  EXPECT_FALSE(told.First("b", heard.Sink()));
  EXPECT_TRUE(told.First("a", heard.Sink()));  // b leaves, a is new again
  EXPECT_EQ(heard.repeats, (std::map<std::string, std::uint64_t>{{"a", 1}, {"b", 1}}));
  // A flood of links keeps only the newest: the first of them is new again.
  for (int i = 0; i < 1000; ++i) told.First("x" + std::to_string(i), heard.Sink());
  EXPECT_FALSE(told.First("x999", heard.Sink()));
  EXPECT_TRUE(told.First("x0", heard.Sink()));
}

}  // namespace
