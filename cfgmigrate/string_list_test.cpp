/*
 * Checks the key rules of rlStringList: lookup without regard to case, replacement in place,
 * deletion by an empty value, and which of several equal keys counts.
 */
#include "cfgmigrate/string_list.h"

#include <gtest/gtest.h>

namespace {

std::vector<std::string> Lines(const rlStringList& list) { return {list.begin(), list.end()}; }

TEST(StringList, SetValueReplacesInPlaceSpelledAsGivenAndEmptyDeletes) {
  rlStringList list;
  list.SetValue("Port", "21");
  EXPECT_EQ(Lines(list), std::vector<std::string>{"Port=21"});
  list.Add("Other=x");
  list.SetValue("PORT", "22");
  EXPECT_EQ(Lines(list), (std::vector<std::string>{"PORT=22", "Other=x"}));
  list.SetValue("port", "");
  EXPECT_EQ(Lines(list), std::vector<std::string>{"Other=x"});
  list.SetValue("", "ignored");
  list.SetValue("missing", "");
  EXPECT_EQ(Lines(list), std::vector<std::string>{"Other=x"});
}

TEST(StringList, FirstLineOfAKeyWinsAndKeylessLinesNeverMatch) {
  rlStringList list;
  EXPECT_EQ(list.Add("=x"), 0);
  list.Add("Note");
  list.Add("Note=a=b");
  list.Add("note=second");
  EXPECT_EQ(list.Add("Last=1"), 4);
  // "Note" has no '=' and is passed over; "Note=a=b" is split at its first '=', so the second
  // stays in the value.
  EXPECT_EQ(list.GetValue("NOTE"), "a=b");
  EXPECT_EQ(list.GetValue(""), "");
  EXPECT_EQ(list.GetValue("x"), "");
  // Only the first line of a key goes; the second shows through.
  list.SetValue("Note", "");
  EXPECT_EQ(list.GetValue("Note"), "second");
  EXPECT_EQ(list.Get(list.Count()), "");
  list.Delete(list.Count());
  // Five lines were added and one erased; deleting at position 4, just past the end, changed
  // nothing.
  EXPECT_EQ(list.Count(), 4);
  list.Delete(0);
  EXPECT_EQ(list.Get(0), "Note");
}

}  // namespace
