// A listing through a host link to a folder shows no more than the same
// listing of the folder where it lies: each round makes a small tree with
// root's links to folders and an account's rules (its own, then two
// groups'), and lists every link and its place as LIST does (the folder's
// right, the reach and its judge, the folder reader's list right per
// entry).
//
// Why the samples cover every case: a listing through a link and one at
// the place differ only in the path each entry is asked at, so the cases
// are the shapes of rule that answer one path and not the other, and the
// order that decides between them. The rules are drawn from every shape
// the rule walk tells apart: a name rule (the same at both paths), a
// pattern on one folder's names (at one path only), a folder rule with and
// without P (covering the entries, or only the folder itself, whose
// entries a session's right still reaches) and with L or only other
// letters (which let a later rule decide), and the rule on everything;
// each path a rule names is the link's, the link's folder, the place, or
// a folder above them. Memberships only place a group's rules after the
// account's, so two groups of up to three rules each, behind up to three
// of the account's own, give every order of two to three deciding rules.
// Entries are files and folders (a rule on a folder name answers as a
// folder), and links lead to sibling folders and to one nested below
// another, with a second link inside a place that is itself listed. Each
// link is listed whole and by each name alone, which the host looks up
// without reading the folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/file_reach.h"
#include "server/boundary/security_request.h"
#include "server/boundary/session_boundary.h"
#include "server/filesystem/filesystem_test_fixture.h"
#include "server/filesystem/ftp_dir.h"
#include "server/manager/path_rights.h"
#include "server/session/link_judge.h"
#include "server/session/session_listing_context.h"

namespace {

// The security layer over one account's effective rules, as the server's
// answers path requests and makes rule tests (its own, then its groups').
class RulesSecurity : public RSecurityService {
 public:
  std::vector<std::string> rules;

  void HandleRequest(RSecRequestStr& request) override {
    request.Result = 0;
    if (IsPathRight(request.Type)) CheckPathRules(rules, request);
  }
  bool HostNameRulesSeen() const override { return false; }
  PathRuleTest RuleTest(std::string_view, int, std::uint32_t rights, bool anyOne) override {
    return [rules = rules, rights, anyOne](std::string_view path, std::string* refusing) {
      return RulesGrantPath(rules, path, rights, anyOne, refusing);
    };
  }
};

const char* const kNames[] = {"Ab", "ZZ", "ax", "x.key", "pub", "hid1"};
// Folders an entry or a link may lie in; the links' holder comes first.
const char* const kPlaces[] = {"e", "f", "e\\sub"};

struct Link {
  std::string at;      // below C:, e.g. "d\\AQ\\aq"
  std::string target;  // one of kPlaces
};

struct Case {
  std::vector<std::string> own, group1, group2;
  std::vector<std::pair<std::string, bool>> entries;  // below C:, folder or not
  std::vector<Link> links;

  std::vector<std::string> Rules() const {
    std::vector<std::string> all = own;
    all.insert(all.end(), group1.begin(), group1.end());
    all.insert(all.end(), group2.begin(), group2.end());
    return all;
  }
  std::string Text() const {
    std::ostringstream out;
    const auto list = [&out](const char* what, const std::vector<std::string>& rules) {
      out << what << ":";
      for (const std::string& rule : rules) out << " " << rule;
      out << "\n";
    };
    list("own", own);
    list("group 1", group1);
    list("group 2", group2);
    for (const Link& link : links) out << "link C:\\" << link.at << " -> C:\\" << link.target << "\n";
    out << "entries:";
    for (const auto& [path, folder] : entries) out << " " << path << (folder ? "\\" : "");
    out << "\n";
    return out.str();
  }
};

std::string Pick(std::mt19937& random, std::initializer_list<const char*> from) {
  return *(from.begin() + std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(random));
}

std::string RandomRule(std::mt19937& random) {
  const std::string folder = Pick(random, {"C:\\d", "C:\\d\\AQ", "C:\\d\\AQ\\aq", "C:\\e", "C:\\f", "C:\\e\\sub",
                                           "C:\\e\\lnk", "C:\\"});
  const std::string flags = Pick(random, {"", "L", "LP", "R", "RP", "RW", "RWAMCDLP", "RWAMCDP"});
  const std::string name = Pick(random, {"Ab", "ZZ", "ax", "x.key", "pub", "hid1", "sub", "aq", "lnk"});
  std::string rule;
  switch (std::uniform_int_distribution<int>(0, 5)(random)) {
    case 0: rule = name; break;
    case 1: rule = Pick(random, {"*.key", "a*", "?Z"}); break;
    case 2: rule = (folder.back() == '\\' ? folder : folder + "\\") + Pick(random, {"a*", "*", "*.key", "Z?"}); break;
    case 3: rule = "\\"; break;
    default: rule = folder; break;
  }
  return rule + "|" + flags;
}

Case RandomCase(std::mt19937& random) {
  Case c;
  const auto rules = [&random](std::vector<std::string>& into) {
    for (int n = std::uniform_int_distribution<int>(0, 3)(random); n > 0; --n) into.push_back(RandomRule(random));
  };
  rules(c.own);
  rules(c.group1);
  rules(c.group2);
  for (const char* place : kPlaces) {
    for (const char* name : kNames) {
      if (random() % 2 == 0) continue;
      c.entries.emplace_back(std::string(place) + "\\" + name, random() % 3 == 0);
    }
  }
  c.links.push_back({"d\\AQ\\aq", kPlaces[random() % 3]});
  if (random() % 2 == 0) c.links.push_back({"e\\lnk", Pick(random, {"f", "e\\sub"})});
  return c;
}

class ListingThroughLinkTest : public FilesystemTest {
 protected:
  void SetUp() override {
    FilesystemTest::SetUp();
    Rebuild();
  }

  // The host path of a path below C:.
  std::string HostOf(const std::string& below) const {
    std::string path = Host("c/" + below);
    for (char& ch : path) ch = ch == '\\' ? '/' : ch;
    return path;
  }

  void Plant(const Case& c) {
    std::filesystem::remove_all(Host("c"));
    ::mkdir(Host("c").c_str(), 0777);
    MakeFolders({"c/d/AQ", "c/e/sub", "c/f"});
    for (const auto& [path, folder] : c.entries) {
      if (folder) {
        ::mkdir(HostOf(path).c_str(), 0777);
      } else {
        std::string relative = "c/" + path;
        for (char& ch : relative) ch = ch == '\\' ? '/' : ch;
        WriteFile(relative);
      }
    }
    for (const Link& link : c.links) ASSERT_EQ(::symlink(HostOf(link.target).c_str(), HostOf(link.at).c_str()), 0);
  }

  // The names LIST shows of a folder (below C:) with a search pattern (a
  // name alone is looked up without reading the folder): none when the
  // folder's right refuses it, as the session asks before it looks.
  std::set<std::string> Listed(const std::string& below, const std::string& pattern = "*.*") {
    const std::string folder = "C:\\" + below;
    std::set<std::string> names;
    if (!RulesGrantPath(security.rules, folder, RightBit(kSecChangeDir), false)) return names;
    const std::shared_ptr<RLinkJudge> judge = RLinkJudge::Make(&security, "bob", 1, RightBit(kSecListDir), false,
                                                               {}, RightBit(kSecChangeDir));
    const plat::FileReach reach({"C:\\"}, judge);
    RPathManager paths(1, keepCase);
    paths.SetHome(1, "bob", "C:\\", false);
    RFTPDir reader("bob", 1, "127.0.0.1", false, paths, &AskListRight);
    std::string virt = "/" + folder;
    for (char& ch : virt) ch = ch == '\\' ? '/' : ch;
    reader.SetDirectory(RPathPair{folder + "\\" + pattern, virt});
    std::string name;
    while (reader.ReadNext(name, 256, nullptr)) {
      if (name != "." && name != "..") names.insert(name);
    }
    return names;
  }

  // The names shown through a link that its place does not show.
  std::string Widened(const Case& c) {
    Plant(c);
    security.rules = c.Rules();
    std::string found;
    for (const Link& link : c.links) {
      const std::set<std::string> through = Listed(link.at);
      shownThrough += through.empty() ? 0 : 1;
      const std::set<std::string> there = Listed(link.target);
      for (const std::string& name : through) {
        if (there.count(name) == 0) found += " C:\\" + link.at + "\\" + name;
      }
      for (const char* name : kNames) {
        if (!Listed(link.at, name).empty() && Listed(link.target, name).empty()) {
          found += " C:\\" + link.at + "\\" + name + " (named)";
        }
      }
    }
    return found;
  }

  RulesSecurity security;
  int shownThrough = 0;  // links whose listing showed a name
};

// Rounds the fuzzing of this oracle found, kept as rows.
TEST_F(ListingThroughLinkTest, FoundRowsShowNoMoreThroughTheLink) {
  const Case rows[] = {
      // A folder rule without P gives a session's right to the names just
      // inside it, which a listing's question at the place does not.
      {{"C:\\d|RWAMCDLP"}, {"C:\\e|L"}, {}, {{"e\\Ab", false}, {"e\\ZZ", true}}, {{"d\\AQ\\aq", "e"}}},
      // A rule on everything without L refuses the listing's question at
      // the place but lets a session's right on a folder go on to a later
      // rule; a rule names the link's path. Two groups.
      {{}, {"C:\\e\\lnk|RWAMCDLP", "\\|R"}, {"\\|RWAMCDLP"}, {{"f\\ax", true}, {"f\\ZZ", false}},
       {{"e\\lnk", "f"}}},
      // The same behind a folder rule with P on the link's folder.
      {{"C:\\d\\AQ|LP"}, {}, {"\\|R", "C:\\e\\sub|LP"}, {{"e\\sub\\Ab", true}, {"e\\sub\\pub", true}},
       {{"d\\AQ\\aq", "e\\sub"}}},
      // A name looked up alone, in a folder its place's rules refuse to
      // list, whose own rule lets it be listed.
      {{}, {"C:\\d|RWAMCDLP"}, {"?Z|L"}, {{"e\\sub\\ZZ", true}}, {{"d\\AQ\\aq", "e\\sub"}}},
  };
  for (const Case& row : rows) {
    SCOPED_TRACE(row.Text());
    EXPECT_EQ(Widened(row), "");
  }
}

// The oracle's own check: with the rules granting everything, a link and
// its place show the same names, so a listing that lost entries through
// the link would not pass unseen as "no more".
TEST_F(ListingThroughLinkTest, AllGrantedShowsTheSameThroughTheLinkAsAtThePlace) {
  Case all{{"\\|RWAMCDLP"}, {}, {}, {{"e\\Ab", false}, {"e\\x.key", false}, {"e\\pub", true}}, {{"d\\AQ\\aq", "e"}}};
  Plant(all);
  security.rules = all.Rules();
  EXPECT_EQ(Listed("d\\AQ\\aq"), (std::set<std::string>{"Ab", "pub", "sub", "x.key"}));
  EXPECT_EQ(Listed("d\\AQ\\aq"), Listed("e"));
}

// Random rounds; VELTO_LISTING_ROUNDS and VELTO_LISTING_SEED run more.
TEST_F(ListingThroughLinkTest, RandomRoundsShowNoMoreThroughTheLink) {
  const char* rounds = std::getenv("VELTO_LISTING_ROUNDS");
  const char* seed = std::getenv("VELTO_LISTING_SEED");
  const int count = rounds != nullptr ? std::atoi(rounds) : 200;
  std::mt19937 random(seed != nullptr ? static_cast<std::uint32_t>(std::strtoul(seed, nullptr, 10)) : 92u);
  int failures = 0;
  for (int round = 0; round < count && failures < 3; ++round) {
    const Case c = RandomCase(random);
    const std::string widened = Widened(c);
    if (widened.empty()) continue;
    ++failures;
    ADD_FAILURE() << "round " << round << " shows through the link:" << widened << "\n" << c.Text();
  }
  // The rounds show names through links, not only nothing.
  EXPECT_GT(shownThrough, count / 10);
}

}  // namespace
