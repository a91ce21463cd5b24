/*
 * Checks how the ODBC driver manager library is bound and released, against the real library, a
 * name that does not exist and a stub that lacks one function. The binding is one state for the
 * whole process, read through Odbc(), so each test loads or probes, looks at that state, and
 * leaves the fixture to unload. Domains take part as users of the library: the count of users
 * decides when it is let go.
 */
#include "server/odbc/odbc_library.h"

#include <gtest/gtest.h>

#include "server/odbc/odbc_test_fixture.h"

namespace {

using odbc_test::LogCapture;

class OdbcLibraryTest : public ::testing::Test {
 protected:
  // Runs after a failed assertion too, so a stub library or its name does not leak into the next
  // test.
  void TearDown() override {
    UnloadOdbcLibrary();
    SetOdbcLibraryNameForTesting("");
  }
};

TEST_F(OdbcLibraryTest, BindsEveryEntryPointOfTheDriverManager) {
  ASSERT_TRUE(LoadOdbcLibrary()) << Odbc().missing;
  EXPECT_EQ(Odbc().missing, "");
  int bound = 0;
// Adds 1 for each pointer that is set, so the total of 20 also pins the length of the list: a new
// entry point needs a new number here.
#define VELTO_COUNT(name) bound += Odbc().api.name != nullptr ? 1 : 0;
  VELTO_ODBC_ENTRY_POINTS(VELTO_COUNT)
#undef VELTO_COUNT
  EXPECT_EQ(bound, 20);
  UnloadOdbcLibrary();
  EXPECT_EQ(Odbc().module, nullptr);
  EXPECT_EQ(Odbc().api.SQLAllocHandle, nullptr);
}

TEST_F(OdbcLibraryTest, StartUpLineNamesWhatIsMissing) {
  const struct {
    std::string library;
    const char* missing;
    std::string line;
  } cases[] = {
      {"", "", "Loaded ODBC driver manager (libodbc.so.2)"},
      {"libvelto-no-such-odbc.so.9", "libvelto-no-such-odbc.so.9",
       "PROBLEM: Unable to load ODBC library (libvelto-no-such-odbc.so.9) - No ODBC support"},
      {ODBC_STUB_LIBRARY, "SQLTables",
       "PROBLEM: Unable to load ODBC library (" ODBC_STUB_LIBRARY " lacks SQLTables) - No ODBC support"},
  };
  for (const auto& c : cases) {
    SetOdbcLibraryNameForTesting(c.library);
    LogCapture log(0);
    LogOdbcLibraryAtStartup();
    EXPECT_NE(log.StartUpLog().find(c.line + "\n"), std::string::npos) << log.StartUpLog();
    EXPECT_EQ(Odbc().missing, c.missing) << c.line;
    // With no domain to use it, the probe leaves nothing bound.
    EXPECT_EQ(Odbc().module, nullptr) << c.line;
    EXPECT_FALSE(Odbc().environmentReady) << c.line;
  }
}

TEST_F(OdbcLibraryTest, ABindingThatFailsKeepsWhatItFoundUntilUnloaded) {
  SetOdbcLibraryNameForTesting(ODBC_STUB_LIBRARY);
  EXPECT_FALSE(LoadOdbcLibrary());
  EXPECT_NE(Odbc().module, nullptr);
  // The functions found before the failure stay set while SQLTables is null. A non-null module
  // therefore does not mean a usable binding; the answer of LoadOdbcLibrary does.
  EXPECT_NE(Odbc().api.SQLGetDiagRec, nullptr);
  EXPECT_EQ(Odbc().api.SQLTables, nullptr);
  // Trying again holds one reference, not two.
  EXPECT_FALSE(LoadOdbcLibrary());
  UnloadOdbcLibrary();
  EXPECT_EQ(Odbc().module, nullptr);
}

TEST_F(OdbcLibraryTest, ADomainWithoutTheDriverManagerStillCountsAsAUser) {
  SetOdbcLibraryNameForTesting(ODBC_STUB_LIBRARY);
  {
    // The inner block ends the domain's life before the last two checks, which look at what its
    // destruction released.
    OdbcResult result = ODBC_OK;
    RODBCDomain domain(result, "anything", nullptr, nullptr, 3, false);
    EXPECT_EQ(result, ODBC_NoLibs);
    EXPECT_EQ(domain.result(), ODBC_NoLibs);
    EXPECT_EQ(domain.state(), RODBCDomain::kNew);
    EXPECT_EQ(domain.diagText(), "");
    EXPECT_EQ(Odbc().useCount, 1);
    EXPECT_NE(Odbc().module, nullptr);  // the failed binding's module stays loaded
    // Coupling a domain that never connected is refused at once.
    EXPECT_EQ(domain.SetCoupling(odbc_test::DefaultCoupling()), ODBC_Error);
    EXPECT_EQ(domain.coupling(), odbc_test::DefaultCoupling());
  }
  // The last Close frees what the failed binding loaded.
  EXPECT_EQ(Odbc().useCount, 0);
  EXPECT_EQ(Odbc().module, nullptr);
}

}  // namespace
