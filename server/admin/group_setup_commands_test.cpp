/*
 * Runs the two group commands against each account store, comparing reply lines and then the
 * groups the store really holds. Requests go through As, or through Request and Ask where the
 * pairs come from a table. For the screening of rules, server_.rights sets what a caller holds in
 * a folder and server_.questions records what was asked. Several tests build on their own earlier
 * steps, so the rows and calls inside one test have to stay in order.
 */
#include "server/admin/group_setup_commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "server/admin/account_test_support.h"

namespace {

using Names = std::vector<std::string>;

class GroupSetupTest : public AccountCommandsTest {
 protected:
  // The registry store lists groups in its own order.
  Names SortedGroupNames() {
    Names names = GroupNames();
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_P(GroupSetupTest, ListsAreStoredReplacedAndAnsweredInOrder) {
  const std::string longNote(100, 'n');
  // The lists arrive mixed and come back grouped: the reply takes IPAccess, Access and Note in
  // turn, each in request order. The first note splits at its first equals sign only, and the key
  // Unknown is ignored.
  EXPECT_EQ(As(System(), "SETGROUPSETUP",
               {"Group=Sales", "Note=first = one", "IPAccess=A|10.*.*.*", "Access=C:\\srv\\sales|RWLP",
                "IPAccess=D|*.*.*.*", "Access=C:\\srv\\pub|RL", "Note=" + longNote, "Unknown=x"}),
            (Lines{"200-Group=Sales", "220 Group settings saved"}));
  Lines expected{"200-IPAccess=A|10.*.*.*", "200-IPAccess=D|*.*.*.*", "200-Access=C:\\srv\\sales|RWLP",
                 "200-Access=C:\\srv\\pub|RL"};
  for (const std::string& line : NoteLines({"first = one", longNote})) expected.push_back(line);
  expected.push_back("200 Group=SALES");
  // Of two Group lines the last counts, and SALES finds the group stored as Sales.
  EXPECT_EQ(As(System(), "GETGROUPSETUP", {"Group=x", "Group=SALES"}), expected) << "the name as asked";
  Reload();
  EXPECT_EQ(As(ReadOnly(), "GETGROUPSETUP", {"Group=SALES"}), expected);

  // No OldGroup: the same group, its lists replaced whole.
  EXPECT_EQ(As(System(), "SETGROUPSETUP", {"Group=sales", "Note=only"}).front(), "200-Group=sales");
  EXPECT_EQ(As(System(), "GETGROUPSETUP", {"Group=sales"}), (Lines{"200-Note=only", "200 Group=sales"}));
  EXPECT_EQ(GroupNames(), Names{"sales"}) << "letter case alone renames in place";
  // A request with nothing but the name clears the last list as well, which leaves a reply of one
  // line.
  ASSERT_EQ(As(System(), "SETGROUPSETUP", {"Group=sales"}).back(), "220 Group settings saved");
  EXPECT_EQ(As(System(), "GETGROUPSETUP", {"Group=sales"}), Lines{"200 Group=sales"});
}

TEST_P(GroupSetupTest, NewAndRenamedGroupsTakeAFreeName) {
  AddGroup("Sales");
  AddGroup("Staff");
  AddGroup("Staff 1");
  struct Row {
    std::vector<std::string> pairs;
    std::string stored;
  };
  // Each row works on the groups the row before left. Staff and Staff 1 are taken, so the first
  // gets Staff 2; letter case does not make a name free, so STAFF gets STAFF 3; Sales moves to
  // Staff 4; that group, asked for under its own name, keeps it; and STAFF 3 becomes Team.
  const std::vector<Row> rows = {
      {{"Group=Staff", "OldGroup=none"}, "Staff 2"},
      {{"Group=STAFF", "OldGroup=none"}, "STAFF 3"},
      {{"Group=Staff", "OldGroup=Sales"}, "Staff 4"},  // a rename onto a taken name
      {{"Group=Staff 4", "OldGroup=staff 4"}, "Staff 4"},
      {{"Group=Team", "OldGroup=STAFF 3"}, "Team"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.pairs.front());
    Lines request = Request("SETGROUPSETUP");
    request.insert(request.end(), row.pairs.begin(), row.pairs.end());
    EXPECT_EQ(Ask(System(), request).front(), "200-Group=" + row.stored);
  }
  Reload();
  EXPECT_EQ(SortedGroupNames(), (Names{"Staff", "Staff 1", "Staff 2", "Staff 4", "Team"}));
  for (const std::string& name : {std::string("a|b"), std::string("|"), std::string("x/y"), std::string(256, 'g')}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(As(System(), "SETGROUPSETUP", {"Group=" + name})[0].starts_with("501 Bad group name: "));
  }
  // Five groups as before: none of the four bad names was stored.
  EXPECT_EQ(GroupNames().size(), 5u);
}

TEST_P(GroupSetupTest, LevelRulesAndScreening) {
  AddGroup("Staff", {"C:\\srv\\old|RWE"});
  AddGroup("Team", {"C:\\srv\\pub|RL", "C:\\srv\\none|L"});  // with its member, the domain's reach
  AddUser("member", L::None, {"Team"});
  // Its own rule, which the rights below answer for, has P.
  AddUser("gadmin", L::Group, {"staff"}, {"C:\\srv\\pub|RLP"});
  AddUser("dadmin", L::Domain);
  // C:\srv\none gets no entry, so a new rule there is left with none of the rights it asks for.
  server_.rights["C:\\srv\\pub"] = "RL";
  server_.rights["C:\\elsewhere"] = "RL";
  const RAdminCaller groupAdmin = Admin(L::Group, "gadmin");
  const RAdminCaller domainAdmin = Admin(L::Domain, "dadmin");
  struct Row {
    RAdminCaller caller;
    std::vector<std::string> pairs;
    std::string answer;  // the last line
  };
  const std::string ok = "220 Group settings saved";
  const std::string denied = "550 Access denied";
  const std::string syntax = "501 Syntax error in command or parameters";
  // The rows for C:\elsewhere pass the screening, as the table grants RL there, and are stopped by
  // the check on members: gadmin belongs to Staff and would gain R.
  const std::vector<Row> rows = {
      {System(), {"OldGroup=Staff"}, syntax},
      {ReadOnly(), {"Group=Staff"}, denied},
      {Caller(L::Domain, kOtherDomain, "dadmin"), {"Group=Staff"}, denied},
      {groupAdmin, {"Group=New"}, "500 Insufficient privilege to create new group"},
      {groupAdmin, {"Group=Team"}, denied},
      {groupAdmin, {"Group=Team", "OldGroup=Staff"}, denied},
      {groupAdmin, {"Group=staff", "OldGroup=Team"}, "500 Insufficient privilege to change group name"},
      {groupAdmin, {"Group=Staff", "Access=C:\\elsewhere|RL"},
       "550 The change gives gadmin R on C:\\elsewhere, which the administrator does not hold"},
      {domainAdmin, {"Group=Staff", "Access=C:\\srv\\pub"}, syntax},
      {domainAdmin, {"Group=Staff", "Access=C:\\elsewhere|RL"},
       "550 The change gives gadmin R on C:\\elsewhere, which the administrator does not hold"},
      {domainAdmin, {"Group=Staff", "Access="}, syntax},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.caller.userName + " " + row.pairs.front());
    Lines request = Request("SETGROUPSETUP");
    request.insert(request.end(), row.pairs.begin(), row.pairs.end());
    EXPECT_EQ(Ask(row.caller, request).back(), row.answer);
  }
  EXPECT_EQ(GroupNames(), (Names{"Staff", "Team"}));
  EXPECT_EQ(StoredGroup("Staff").Access, Names{"C:\\srv\\old|RWE"}) << "a refused request changes nothing";

  // Emptied so that the first question checked below comes from the next request.
  server_.questions.clear();
  // New and changed rules are cut to what the administrator holds, and
  // dropped when that leaves none of the rights they asked for; a rule
  // that asks for none refuses, anywhere; a rule the group stores, in any
  // letter case, is kept as it is.
  ASSERT_EQ(As(groupAdmin, "SETGROUPSETUP",
               {"Group=STAFF", "OldGroup=staff", "Access=C:\\SRV\\OLD|rwe", "Access=C:\\srv\\pub|RWLP",
                "Access=C:\\srv\\pub|REE", "Access=C:\\srv\\none|RWP", "Access=C:\\elsewhere|P",
                "IPAccess=A|1.2.3.4", "Note=kept as given"})
                .back(),
            ok);
  const RGroupSettings staff = StoredGroup("STAFF");
  EXPECT_EQ(SortedGroupNames(), (Names{"STAFF", "Team"})) << "letter case alone renames in place";
  // RWLP on C:\srv\pub loses W and keeps P, and REE loses both E. The stored rule comes back in
  // its stored spelling, not as rwe, and the rule for C:\srv\none is gone.
  EXPECT_EQ(staff.Access,
            (Names{"C:\\srv\\old|RWE", "C:\\srv\\pub|RLP", "C:\\srv\\pub|R", "C:\\elsewhere|P"}));
  EXPECT_EQ(staff.IPAccess, Names{"A|1.2.3.4"});
  ASSERT_FALSE(server_.questions.empty());
  // The first question is about C:\srv\pub although C:\SRV\OLD comes first in the request: a rule
  // the group already stores is kept without asking.
  EXPECT_EQ(server_.questions.front(), "gadmin@127.0.0.1 " + std::to_string(id_) + " C:\\srv\\pub 9");
  // A rule that keeps none of its rights is named, before the last line.
  EXPECT_EQ(As(domainAdmin, "SETGROUPSETUP", {"Group=Bare", "Access=C:\\srv\\none|RWP", "Access=C:\\srv\\pub|R"}),
            (Names{"200-Group=Bare", "200-DroppedAccess=C:\\srv\\none|RWP", "220 Group settings saved"}));
  EXPECT_EQ(StoredGroup("Bare").Access, Names{"C:\\srv\\pub|R"});
  ASSERT_EQ(As(domainAdmin, "SETGROUPSETUP", {"Group=Fresh", "Access=C:\\srv\\pub|WL"}).back(), ok);
  EXPECT_EQ(StoredGroup("Fresh").Access, Names{"C:\\srv\\pub|L"});
  // A System administrator's rules are not screened, so one without a bar is stored as it stands,
  // where the Domain administrator above got a syntax error.
  ASSERT_EQ(As(System(), "SETGROUPSETUP", {"Group=Fresh", "Access=odd"}).back(), ok);
  EXPECT_EQ(StoredGroup("Fresh").Access, Names{"odd"});
}

TEST_P(GroupSetupTest, ReadingAGroupFrame) {
  AddGroup("Staff", {"/srv/s|R"});
  // The account lists gone, but no such group exists. That separates two refusals: a listed name
  // without a group is not found, an unlisted one is denied.
  AddUser("gadmin", L::Group, {"staff", "gone"});
  const std::string port = "PortNo=" + std::to_string(port_);
  // PortNo takes its leading digits and ignores what follows, but abc alone is no port. IP is
  // compared as it stands, so a trailing space finds no domain. The built-in loopback domain can
  // be asked for a group, though a change to it is refused.
  ExpectFirstLines({
      {System(), {"GETGROUPSETUP", "Group=Staff"}, "501 Syntax error in command or parameters"},
      {System(), {"GETGROUPSETUP", "IP=0.0.0.0", port}, "501 Syntax error in command or parameters"},
      {System(), {"GETGROUPSETUP", "IP=0.0.0.0", "PortNo=abc", "Group=Staff"}, "501 Syntax error in command or parameters"},
      {System(), {"GETGROUPSETUP", "IP=0.0.0.0", port + "abc", "Group=Staff"}, "200-Access=/srv/s|R"},
      {System(), {"GETGROUPSETUP", "IP=0.0.0.0 ", port, "Group=Staff"}, "505 Domain not found"},
      {System(), {"GETGROUPSETUP", "IP=0.0.0.0", port, "Group=none"}, "505 Group not found"},
      {Caller(L::Domain, kOtherDomain, "d"), {"GETGROUPSETUP", "IP=0.0.0.0", port, "Group=Staff"}, "550 Access denied"},
      {Admin(L::Group, "gadmin"), {"GETGROUPSETUP", "IP=0.0.0.0", port, "Group=STAFF"}, "200-Access=/srv/s|R"},
      {Admin(L::Group, "gadmin"), {"GETGROUPSETUP", "IP=0.0.0.0", port, "Group=gone"}, "505 Group not found"},
      {Admin(L::Group, "gadmin"), {"GETGROUPSETUP", "IP=0.0.0.0", port, "Group=other"}, "550 Access denied"},
      {System(), {"GETGROUPSETUP", "IP=127.0.0.1", "PortNo=43958", "Group=Staff"}, "505 Group not found"},
      {System(), {"SETGROUPSETUP", "IP=127.0.0.1", "PortNo=43958", "Group=Staff"},
       "500 Cannot change local loopback domain"},
  });
}

// Supplies the stores as the test parameter; without it the TEST_P bodies above would not run.
INSTANTIATE_FOR_EVERY_STORE(GroupSetupTest);

}  // namespace
