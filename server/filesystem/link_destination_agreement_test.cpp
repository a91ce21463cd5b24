// The administration's account of where a link leads (LinkDestinations,
// which the domain's reach tests) held against the path layer itself: each
// row is resolved by a session's path manager, so the two cannot drift
// apart unseen.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/admin/link_destination.h"
#include "server/filesystem/filesystem_test_fixture.h"
#include "server/runtime/text_utils.h"

namespace {

class LinkDestinationAgreementTest : public FilesystemTest {
 protected:
  void SetUp() override {
    FilesystemTest::SetUp();
    MakeFolders({"c/ftp/pub/docs", "c/ftp/bin", "c/ftp/d", "c/bin", "e/Public", "c/x"});
  }
};

TEST_F(LinkDestinationAgreementTest, EachPlaceIsWhereThePathLayerGoes) {
  struct Case {
    const char* folder;
    const char* destination;
    const char* lookup;   // where a name looked up in the folder goes
    const char* listing;  // where a listing reads it; "" when as lookup
  };
  const Case cases[] = {
      {"C:\\ftp", "E:\\Public", "e:\\public", ""},
      {"C:\\ftp", "..\\bin", "c:\\bin", ""},
      {"C:\\ftp", "..\\..\\..\\bin", "c:\\bin", ""},
      {"C:\\ftp", " .. \\bin", "c:\\bin", ""},
      {"C:\\ftp\\pub", ".\\docs\\", "c:\\ftp\\pub\\docs", ""},
      {"C:\\ftp", "\\bin", "c:\\ftp\\bin", "c:\\bin"},
      {"C:\\ftp", "\\x", "c:\\ftp\\x", "x:\\"},
      {"C:\\ftp", "/d", "c:\\ftp\\d", "d:\\"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.folder) + " | " + c.destination);
    source.Set(1, {std::string(c.folder) + "|lnk|" + c.destination}, {});
    Rebuild();
    std::vector<std::string> expected = {c.lookup};
    if (*c.listing != '\0') expected.emplace_back(c.listing);
    std::vector<std::string> places = LinkDestinations(c.folder, c.destination);
    for (std::string& place : places) StrToLower(place);
    EXPECT_EQ(places, expected);

    RPathManager paths(1, keepCase);
    paths.SetHome(1, "admin", "C:\\", false);
    std::string folderVirt = std::string("/") + c.folder;
    for (char& ch : folderVirt) ch = ch == '\\' ? '/' : ch;
    paths.current = RPathPair{c.folder, folderVirt};
    std::string looked = paths.Resolve("lnk").real;
    EXPECT_EQ(StrToLower(looked), c.lookup) << "a name looked up";
    if (*c.listing != '\0') {
      std::string listed = paths.ResolveWithBase(c.destination, c.folder, false).real;
      EXPECT_EQ(StrToLower(listed), c.listing) << "a listing";
    }
  }
}

}  // namespace
