/*
 * Checks when a refusal counts as new: on its first sight, after its subject was forgotten, and
 * after newer ones pushed it out. Each test has a memory of its own, so the process-wide one is
 * not touched.
 */
#include "server/runtime/refusal_memory.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(RefusalMemoryTest, EachCauseOnceUntilTheSubjectWorksAgain) {
  RRefusalMemory memory;
  EXPECT_TRUE(memory.FirstTime("SignOnFile C:\\m.txt", "it leads outside"));
  EXPECT_FALSE(memory.FirstTime("SignOnFile C:\\m.txt", "it leads outside")) << "the next session";
  EXPECT_TRUE(memory.FirstTime("SignOnFile C:\\m.txt", "another cause"));
  EXPECT_TRUE(memory.FirstTime("SignOffFile C:\\m.txt", "it leads outside")) << "another subject";
  memory.Forget("SignOnFile C:\\m.txt");
  // Both causes of the sign-on subject went at once; the sign-off pair with the same path stays.
  EXPECT_EQ(memory.size(), 1u);
  EXPECT_TRUE(memory.FirstTime("SignOnFile C:\\m.txt", "it leads outside")) << "refused again after it worked";
  EXPECT_FALSE(memory.FirstTime("SignOffFile C:\\m.txt", "it leads outside"));
}

// Subjects come from settings that users' own message files multiply: the
// oldest cause leaves first, to be told again should it come back.
TEST(RefusalMemoryTest, HoldsABoundedNumberOfCauses) {
  RRefusalMemory memory;
  // Runs 129 times, from 0 to 128, one more than fits, so the last insertion drops "file 0".
  for (std::size_t i = 0; i <= RRefusalMemory::kMaxCauses; ++i) {
    EXPECT_TRUE(memory.FirstTime("file " + std::to_string(i), "out"));
  }
  EXPECT_EQ(memory.size(), RRefusalMemory::kMaxCauses);
  // A known pair changes nothing, so this check does not disturb the next one.
  EXPECT_FALSE(memory.FirstTime("file " + std::to_string(RRefusalMemory::kMaxCauses), "out"));
  EXPECT_TRUE(memory.FirstTime("file 0", "out"));
}

}  // namespace
