/*
 * Runs LinkDestinations over one table in which each row gives a folder, a destination and the
 * list of places expected back. An empty list is an expected answer too, and some rows expect two
 * places.
 */
#include "server/admin/link_destination.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Paths = std::vector<std::string>;

TEST(LinkDestinationsTest, LeadsWhereThePathLayerTakesTheDestination) {
  struct Case {
    const char* folder;
    const char* destination;
    // Compared as a whole vector, so the order and letter case of the places count: for C:\ftp and
    // \bin, c:\ftp\bin must come before c:\bin.
    Paths places;
  };
  const Case cases[] = {
      {"C:\\ftp", "E:\\Public", {"E:\\Public"}},
      {"C:\\ftp", "\\\\host\\share\\x", {"\\\\host\\share\\x"}},
      {"C:\\ftp", "..\\bin", {"c:\\bin"}},
      {"C:\\ftp", "..\\..\\..\\bin", {"c:\\bin"}},  // never above the drive
      {"C:\\ftp", " .. \\bin", {"c:\\bin"}},        // blanks around a name go
      {"c:/FTP/pub", "./docs/", {"c:\\ftp\\pub\\docs"}},
      {"C:\\ftp", "...\\x", {"...\\x"}},
      {"C:\\ftp", "\\bin", {"c:\\ftp\\bin", "c:\\bin"}},
      {"C:\\ftp", "/d", {"c:\\ftp\\d", "d:\\"}},
      {"\\\\host\\share\\pub", "\\xy", {"\\\\host\\share\\pub\\xy", "\\\\host\\share\\xy"}},
      {"\\\\host\\share\\pub", "\\x", {"\\\\host\\share\\pub\\x", "x:\\"}},
      {"C:\\ftp", "C:", {"c:\\ftp\\C:"}},
      {"%HOME%", "pub\\docs", {}},
      {"", "pub", {}},
      {"%HOME%", "\\", {"\\"}},
      {"%HOME%", "/pub", {"/pub"}},
      {"C:\\ftp\\%USER%", "pub", {}},
      {"%HOME%", "..\\x", {"..\\x"}},
      {"C:\\ftp", "~\\pub", {}},
      {"C:\\ftp", "sub\\~\\..\\x", {"sub\\~\\..\\x"}},
      {"relative", "..\\x", {"..\\x"}},
  };
  for (const Case& c : cases) {
    // All rows share one EXPECT_EQ, so the trace is what tells which row failed.
    SCOPED_TRACE(std::string(c.folder) + " | " + c.destination);
    EXPECT_EQ(LinkDestinations(c.folder, c.destination), c.places);
  }
}

}  // namespace
