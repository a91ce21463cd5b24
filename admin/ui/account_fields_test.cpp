/*
 * Pins down the conversions of the account pages with tables of stored values, shown texts and
 * typed input. The cases concentrate on rounding direction, limits of the target types, unusable
 * input and the order of rights. Several conversions lose detail on purpose, so shown and typed
 * directions are tested separately.
 */
#include "admin/ui/account_fields.h"

#include <gtest/gtest.h>

#include "common/desktop/test_application.h"

namespace adminui {
namespace {

TEST(AccountFields, ShownAndStoredUnitsRoundTheWayTheBoxesNeed) {
  desktop::TestApplication();
  // One stored number is read in three units. 1000000 / 1048576 gives "0.954", while -5 bytes
  // round to zero but keep their sign in the text.
  struct Shown {
    std::int64_t stored;
    const char* speed;
    const char* minutes;
    const char* megabytes;
  } shown[] = {
      {0, "", "", "0.000"},
      {-5, "", "", "-0.000"},
      {1, "0.0009765625", "1", "0.000"},
      {90, "0.087890625", "2", "0.000"},
      {1000, "0.9765625", "17", "0.001"},
      {1536, "1.5", "26", "0.001"},
      {10240, "10", "171", "0.010"},
      {1000000, "976.5625", "16667", "0.954"},
  };
  for (const Shown& s : shown) {
    SCOPED_TRACE(s.stored);
    EXPECT_EQ(SpeedText(static_cast<std::int32_t>(s.stored)).toStdString(), s.speed);
    EXPECT_EQ(MinutesText(static_cast<std::int32_t>(s.stored)).toStdString(), s.minutes);
    EXPECT_EQ(MegabytesText(s.stored).toStdString(), s.megabytes);
  }
  // "0.0005" separates the three paths: 0.512 bytes per second and zero whole minutes both store
  // 0, but 524.288 bytes are cut to 524. "99999999999" exceeds the 32-bit fields, which stop at
  // 2147483647, while the 64-bit byte count still fits.
  struct Typed {
    const char* text;
    std::int32_t speed;
    std::int32_t seconds;
    std::int64_t bytes;
  } typed[] = {
      {"", 0, 0, 0},
      {"0", 0, 0, 0},
      {"1.5", 1536, 60, 1572864},
      {"0.0005", 0, 0, 524},
      {"2", 2048, 120, 2097152},
      {"-3", 0, 0, 0},
      {"999999", 1023998976, 59999940, 1048574951424},
      {"99999999999", 2147483647, 2147483647, 104857599998951424},
      {"1e400", 0, 0, 0},
  };
  for (const Typed& t : typed) {
    SCOPED_TRACE(t.text);
    EXPECT_EQ(SpeedValue(t.text), t.speed);
    EXPECT_EQ(SecondsValue(t.text), t.seconds);
    EXPECT_EQ(BytesValue(t.text), t.bytes);
  }
}

TEST(AccountFields, TheCreditIsKilobytesInTheByteModesOnly) {
  desktop::TestApplication();
  EXPECT_EQ(CreditText(0, 0).toStdString(), "0.0");
  EXPECT_EQ(CreditText(2048, 4).toStdString(), "2.0");
  EXPECT_EQ(CreditText(1000, 2).toStdString(), "1.0");  // stored back as 1024: one decimal of kilobytes
  EXPECT_EQ(CreditText(1.5f, 1).toStdString(), "1.5");
  EXPECT_EQ(CreditValue("1.5", 2), 1536.0f);
  // Mode 3 counts files, so the number is stored without the factor 1024.
  EXPECT_EQ(CreditValue("1.5", 3), 1.5f);
  EXPECT_EQ(CreditValue("1.0", 4), 1024.0f);
  EXPECT_EQ(CreditValue("-2", 1), -2.0f);
  // The limit applies after the multiplication, and the expected value is the float nearest to
  // 1e20.
  EXPECT_EQ(CreditValue("1e300", 4), 1e20f);
}

TEST(AccountFields, RightsShowAsNineCharactersAndStoreAsPayloadLetters) {
  desktop::TestApplication();
  // The stored column is what comes back after showing the letters and reading them again, so
  // unknown letters vanish and the order is normalised.
  struct Case {
    const char* letters;
    const char* shown;
    const char* stored;
  } cases[] = {
      {"RL", "R----L---", "RL"},
      {"rl", "---------", ""},  // letters are case-sensitive
      {"", "---------", ""},
      {"RWAMELCDP", "RWADELCRI", "RWAMELCDP"},
      {"PDCLEMAWR", "RWADELCRI", "RWAMELCDP"},  // stored in place order
      {"RLP", "R----L--I", "RLP"},
      {"XYZ", "---------", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.letters);
    EXPECT_EQ(RightsText(c.letters).toStdString(), c.shown);
    EXPECT_EQ(RightsLetters(RightsText(c.letters)).toStdString(), c.stored);
  }
  EXPECT_EQ(NewRuleRights().toStdString(), "R----L--I");
  // Position decides, not the letter: only the first place is cleared, and the R further on still
  // yields the payload letter D.
  EXPECT_EQ(RightsLetters("-WADELCRI").toStdString(), "WAMELCDP");
}

TEST(AccountFields, NotesLoseTrailingBlanksAndTrailingEmptyLines) {
  desktop::TestApplication();
  // Leading blanks and the empty line in the middle survive, since lines are dropped only from the
  // end.
  EXPECT_EQ(NoteLines("  first  \n\nthird\t\n\n\n"), (std::vector<std::string>{"  first", "", "third"}));
  EXPECT_TRUE(NoteLines("\n \n").empty());
  EXPECT_TRUE(NoteLines("").empty());
}

}  // namespace
}  // namespace adminui
