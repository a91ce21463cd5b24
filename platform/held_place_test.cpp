#include "platform/held_place.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdio.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/drive_table.h"
#include "platform/file_reach.h"
#include "platform/held_folder.h"
#include "platform/host_path.h"
#include "platform/host_walk.h"
#include "platform/drive_c_test_fixture.h"
#include "platform/test_folder.h"

namespace plat {
namespace {

// C:\home (the reach) holds sub\inside.txt, other\inside.txt, links that
// stay in it and links that lead out to C:\secret.
class HeldPlaceTest : public DriveCTest {
 protected:
  void SetUp() override {
    MakeDrive({"c", "c/home", "c/home/sub", "c/home/other", "c/secret"});
    if (HasFatalFailure()) return;
    Write("home/sub/inside.txt", "inside");
    Write("home/other/inside.txt", "other file");
    Write("secret/outside.txt", "outside");
    Link("home/in.txt", "sub/inside.txt");
    Link("home/out.txt", "../secret/outside.txt");
    Link("home/dangle-in", "sub/new.txt");
    Link("home/loop", "loop");
  }
  void TearDown() override {
    internal::SetBeforeStepForTesting(nullptr);
    SetBeforeNameMadeForTesting(nullptr);
    SetBeforeNameTakenForTesting(nullptr);
    DriveCTest::TearDown();
  }

  // The steps of every walk the thread makes from here on.
  int CountSteps() {
    steps_ = 0;
    internal::SetBeforeStepForTesting([this] { ++steps_; });
    return 0;
  }

  int steps_ = 0;
};

// Whatever a path names, a held place answers as the path calls do: the
// same attributes, content, link answer and error.
TEST_F(HeldPlaceTest, AnswersAsThePathCallsDo) {
  struct Case {
    const char* path;
    HeldPlace::Verdict verdict;
    DWORD error;
  } cases[] = {
      {"C:\\home\\sub\\inside.txt", HeldPlace::Verdict::kFile, ERROR_SUCCESS},
      {"C:\\home\\SUB\\Inside.TXT", HeldPlace::Verdict::kFile, ERROR_SUCCESS},
      {"C:\\home\\sub", HeldPlace::Verdict::kFolder, ERROR_SUCCESS},
      {"C:\\home\\in.txt", HeldPlace::Verdict::kFile, ERROR_SUCCESS},
      {"C:\\home\\sub\\absent.txt", HeldPlace::Verdict::kAbsent, ERROR_FILE_NOT_FOUND},
      {"C:\\home\\absent\\x.txt", HeldPlace::Verdict::kAbsent, ERROR_PATH_NOT_FOUND},
      {"C:\\home\\out.txt", HeldPlace::Verdict::kLinkItself, ERROR_FILE_NOT_FOUND},
      {"C:\\home\\dangle-in", HeldPlace::Verdict::kLinkItself, ERROR_FILE_NOT_FOUND},
      {"C:\\home\\loop", HeldPlace::Verdict::kLinkItself, ERROR_FILE_NOT_FOUND},
      {"C:\\home\\sub\\a<b", HeldPlace::Verdict::kAbsent, ERROR_INVALID_NAME},
      {"C:\\secret\\outside.txt", HeldPlace::Verdict::kFile, ERROR_SUCCESS},  // no reach holds it
  };
  const FileReach reach({"C:\\home"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const HeldPlace place(c.path);
    EXPECT_EQ(place.verdict(), c.verdict);
    EXPECT_EQ(place.error(), c.error);
    const DWORD byPath = GetFileAttributes(c.path);
    const DWORD pathError = GetLastError();
    EXPECT_EQ(GetFileAttributes(place), byPath);
    EXPECT_EQ(GetLastError(), pathError);
    EXPECT_EQ(IsLinkName(place), IsLinkName(c.path));
    EXPECT_EQ(ReadThrough(place), ReadThrough(std::string(c.path)));
    // The look at the name itself first, then the open: the same.
    const HeldPlace nameFirst(c.path);
    EXPECT_EQ(IsLinkName(nameFirst), IsLinkName(c.path));
    EXPECT_EQ(ReadThrough(nameFirst), ReadThrough(std::string(c.path)));
  }
}

// Once held, a name is acted on in the folder that was judged, whatever
// another program renames, exchanges or swaps for a link on its way; the
// path itself then names the new place.
TEST_F(HeldPlaceTest, StaysThePlaceJudgedWhenItsFolderMoves) {
  const auto exchange = [this] {
    ASSERT_EQ(::renameat2(AT_FDCWD, Host("home/sub").c_str(), AT_FDCWD, Host("home/other").c_str(), RENAME_EXCHANGE),
              0);
  };
  const auto linkOut = [this] {
    ASSERT_EQ(::rename(Host("home/sub").c_str(), Host("home/was").c_str()), 0);
    Link("home/sub", "../secret");
    ASSERT_EQ(::rename(Host("secret/outside.txt").c_str(), Host("secret/inside.txt").c_str()), 0);
  };
  struct Case {
    const char* title;
    std::function<void()> move;
    const char* byPath;  // what the path reads afterwards
  } cases[] = {
      {"folders exchanged", exchange, "other file"},
      {"a link out in the folder's place", linkOut, "error 3"},
  };
  const FileReach reach({"C:\\home"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    HeldPlace place("C:\\home\\sub\\inside.txt");
    std::string judged;
    ASSERT_EQ(place.verdict(), HeldPlace::Verdict::kFile);
    ASSERT_TRUE(place.RealPlace(judged));
    c.move();
    EXPECT_EQ(ReadThrough(place), "inside");
    EXPECT_EQ(ReadThrough(std::string("C:\\home\\sub\\inside.txt")), c.byPath);
    std::string now;
    ASSERT_TRUE(place.RealPlace(now));
    EXPECT_NE(now, judged) << "read from the descriptor: where the held folder lies now";
    EXPECT_EQ(now.substr(now.rfind('/')), "/inside.txt");
    // Deleting through the held place deletes the file judged.
    EXPECT_TRUE(DeleteFile(place));
    EXPECT_NE(ReadThrough(std::string("C:\\home\\sub\\inside.txt")), "error 2") << "the other one stays";
    // Put back for the next case.
    if (std::string(c.title) == "folders exchanged") {
      Write("home/other/inside.txt", "inside");
      exchange();
    } else {
      ASSERT_EQ(::unlink(Host("home/sub").c_str()), 0);
      ASSERT_EQ(::rename(Host("home/was").c_str(), Host("home/sub").c_str()), 0);
      ASSERT_EQ(::rename(Host("secret/inside.txt").c_str(), Host("secret/outside.txt").c_str()), 0);
      Write("home/sub/inside.txt", "inside");
    }
  }
}

// A command that looks at a link's own name and then opens what it leads
// to walks its path once; the path calls walk it twice.
TEST_F(HeldPlaceTest, ALookAtTheNameAndAnOpenShareOneWalk) {
  ASSERT_EQ(::mkdir(Host("home/sub/deep").c_str(), 0777), 0);
  Link("home/sub/deep/far", "../inside.txt");
  const std::string path = "C:\\home\\sub\\deep\\far";
  const FileReach reach({"C:\\home"});
  CountSteps();
  EXPECT_TRUE(IsLinkName(path));
  EXPECT_EQ(ReadThrough(path), "inside");
  const int byPath = steps_;
  CountSteps();
  const HeldPlace place(path);
  EXPECT_TRUE(IsLinkName(place));
  EXPECT_EQ(ReadThrough(place), "inside");
  EXPECT_EQ(place.verdict(), HeldPlace::Verdict::kFile);
  const int held = steps_;
  CountSteps();
  EXPECT_TRUE(IsLinkName(HeldPlace(path)));
  EXPECT_EQ(held, steps_) << "the walk of one look";
  EXPECT_EQ(byPath, 2 * held);
  // The open first: the same one walk.
  CountSteps();
  const HeldPlace openFirst(path);
  EXPECT_EQ(ReadThrough(openFirst), "inside");
  EXPECT_TRUE(IsLinkName(openFirst));
  EXPECT_EQ(steps_, held);
}

// A search of a held folder reads the folder looked at: a folder on the
// way exchanged since leaves it where it was held, and another folder in
// its own place (exchanged, or a link) is not searched; the path search
// then reads the new one. Where nothing moves, both find the same. So
// does a search for one name: found in the folder looked at or absent,
// never in a folder moved in; matched and shown as the path search does.
TEST_F(HeldPlaceTest, ASearchOfAHeldFolderReadsTheFolderLookedAt) {
  for (const char* name : {"home/a", "home/a/list", "home/b", "home/b/list"}) {
    ASSERT_EQ(::mkdir(Host(name).c_str(), 0777), 0) << name;
  }
  Write("home/a/list/a-file", "a");
  Write("home/b/list/b-file", "b");
  Write("home/other/other-only.txt", "other");
  Write("home/a/.hidden", "dot");
  Link("home/indir", "sub");
  Link("home/a/in-link", "../sub/inside.txt");
  Link("home/a/out-link", "../../secret/outside.txt");
  const auto names = [](FindHandle find, const WIN32_FIND_DATA& first) {
    if (find == nullptr) return "error " + std::to_string(GetLastError());
    std::string text = first.cFileName;
    for (WIN32_FIND_DATA data; FindNextFile(find, &data);) text += std::string(" ") + data.cFileName;
    FindClose(find);
    return text;
  };
  const auto exchange = [this](const char* one, const char* two) {
    return [this, one, two] {
      ASSERT_EQ(::renameat2(AT_FDCWD, Host(one).c_str(), AT_FDCWD, Host(two).c_str(), RENAME_EXCHANGE), 0);
    };
  };
  const auto linkInPlace = [this] {
    ASSERT_EQ(::rename(Host("home/sub").c_str(), Host("home/was").c_str()), 0);
    Link("home/sub", "other");
  };
  const auto putBack = [this] {
    ASSERT_EQ(::unlink(Host("home/sub").c_str()), 0);
    ASSERT_EQ(::rename(Host("home/was").c_str(), Host("home/sub").c_str()), 0);
  };
  struct Case {
    const char* folder;
    const char* pattern;
    std::function<void()> move;  // between the look and the search
    const char* held;            // the held search's names
    const char* byPath;          // the path search's, afterwards
    std::function<void()> undo = {};  // puts back what move did; null: move again
  } cases[] = {
      {"C:\\home\\sub", "*", nullptr, ". .. inside.txt", ". .. inside.txt"},
      {"C:\\home\\indir", "*", nullptr, ". .. inside.txt", ". .. inside.txt"},  // through a link
      // The reach folder itself; links that lead out of it are left out.
      {"C:\\home", "*", nullptr, ". .. a b dangle-in in.txt indir other sub",
       ". .. a b dangle-in in.txt indir other sub"},
      {"C:\\home\\a\\list", "*", exchange("home/a", "home/b"), ". .. a-file", ". .. b-file"},
      {"C:\\home\\a\\list", "*", exchange("home/a/list", "home/b/list"), "error 3", ". .. b-file"},
      {"C:\\home\\sub", "*", linkInPlace, "error 3", ". .. inside.txt other-only.txt", putBack},
      // One name: letter case, a link judged where it leads, a hidden
      // name, names no Windows path spells apart.
      {"C:\\home\\sub", "inside.txt", nullptr, "inside.txt", "inside.txt"},
      {"C:\\home\\indir", "INSIDE.TXT.", nullptr, "inside.txt", "inside.txt"},
      {"C:\\home\\a", "in-link", nullptr, "in-link", "in-link"},
      {"C:\\home\\a", "out-link", nullptr, "error 2", "error 2"},
      {"C:\\home\\a", ".hidden", nullptr, ".hidden", ".hidden"},
      {"C:\\home\\a", "missing", nullptr, "error 2", "error 2"},
      {"C:\\home\\a", "con", nullptr, "error 2", "error 2"},
      {"C:\\home\\a", "..", nullptr, "home", "home"},  // no name of the folder: by path
      {"C:\\home", "in.txt", nullptr, "in.txt", "in.txt"},
      {"C:\\home\\a\\list", "a-file", exchange("home/a", "home/b"), "a-file", "error 2"},
      {"C:\\home\\a\\list", "b-file", exchange("home/a/list", "home/b/list"), "error 3", "b-file"},
      {"C:\\home\\sub", "other-only.txt", linkInPlace, "error 3", "other-only.txt", putBack},
  };
  const FileReach reach({"C:\\home"});
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.folder) + " " + c.pattern + (c.move ? " moved" : ""));
    const HeldPlace place(c.folder);
    FileIdentity seen;
    ASSERT_TRUE(GetFileIdentity(place, &seen));
    ASSERT_TRUE(seen.folder);
    if (c.move) c.move();
    WIN32_FIND_DATA held, byPath;
    EXPECT_EQ(names(FindFirstFile(place, c.pattern, seen, &held), held), c.held);
    EXPECT_EQ(names(FindFirstFile(std::string(c.folder) + "\\" + c.pattern, &byPath), byPath), c.byPath);
    if (!c.move && std::string(c.held).find("error") == std::string::npos) {
      EXPECT_EQ(held.dwFileAttributes, byPath.dwFileAttributes);  // hidden, link, folder alike
      EXPECT_EQ(held.nFileSizeLow, byPath.nFileSizeLow);
    }
    if (c.undo) {
      c.undo();
    } else if (c.move) {
      c.move();  // back, for the next case
    }
  }
}

// A move of what an earlier look judged (RNTO after RNFR) moves that thing
// or nothing: another thing or kind exchanged in at the name, before the
// call or between its look and its act, and the same file under the name
// of another folder, stay where they are, as does what was judged, and the
// target stays absent. What was judged moves, also after a round trip.
TEST_F(HeldPlaceTest, AJudgedMoveMovesWhatWasJudgedOrNothing) {
  const FileReach reach({"C:\\home"});
  const auto make = [this](const std::string& kind, const std::string& name) {
    if (kind == "folder") {
      ASSERT_EQ(::mkdir(Host(name).c_str(), 0777), 0);
      Write(name + "/kept.txt", "in " + name);
    } else if (kind == "link") {
      Link(name, "sub/inside.txt");
    } else {
      Write(name, "file " + name);
    }
  };
  const auto inode = [this](const std::string& name) {
    struct stat st {};
    return ::lstat(Host(name).c_str(), &st) == 0 ? st.st_ino : 0;
  };
  const auto exchange = [this] {
    ASSERT_EQ(::renameat2(AT_FDCWD, Host("home/n").c_str(), AT_FDCWD, Host("home/o").c_str(), RENAME_EXCHANGE), 0);
  };
  using Kind = NameIdentity::Kind;
  struct Row {
    const char* judged;  // what C:\home\n holds at the look
    const char* other;   // what is exchanged in
    bool inCall;         // between the call's own look and its act
  } rows[] = {
      {"file", "file", false},   {"file", "folder", false},  {"folder", "file", false},
      {"folder", "folder", false}, {"link", "file", false},  {"file", "link", false},
      {"file", "file", true},    {"file", "folder", true},   {"folder", "file", true},
      {"folder", "folder", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.judged) + " then " + row.other + (row.inCall ? " in the call" : " before it"));
    for (const char* name : {"home/n", "home/o", "home/m"}) std::filesystem::remove_all(Host(name));
    make(row.judged, "home/n");
    make(row.other, "home/o");
    const ino_t judgedInode = inode("home/n"), otherInode = inode("home/o");
    NameIdentity judged;
    ASSERT_TRUE(GetNameIdentity(HeldPlace("C:\\home\\n"), &judged));
    const std::string kind = row.judged;
    EXPECT_EQ(judged.kind, kind == "folder" ? Kind::kFolder : kind == "link" ? Kind::kLink : Kind::kFile);
    if (row.inCall) {
      SetBeforeNameTakenForTesting(exchange);
    } else {
      exchange();
    }
    HeldPlace from("C:\\home\\n"), to("C:\\home\\m");
    EXPECT_FALSE(MoveFileEx(from, to, MOVEFILE_COPY_ALLOWED, judged));
    EXPECT_EQ(GetLastError(), row.inCall ? ERROR_SHARING_VIOLATION : ERROR_FILE_NOT_FOUND);
    SetBeforeNameTakenForTesting(nullptr);
    EXPECT_EQ(from.leftAt(), "");
    EXPECT_FALSE(Present("home/m"));
    EXPECT_EQ(inode("home/n"), otherInode);
    EXPECT_EQ(inode("home/o"), judgedInode);
  }
  // The same file, linked under the same name in another folder that is
  // exchanged with the one judged: another place, so not what was judged.
  for (const char* name : {"home/a", "home/b"}) ASSERT_EQ(::mkdir(Host(name).c_str(), 0777), 0);
  Write("home/a/n", "linked");
  ASSERT_EQ(::link(Host("home/a/n").c_str(), Host("home/b/n").c_str()), 0);
  NameIdentity judged;
  ASSERT_TRUE(GetNameIdentity(HeldPlace("C:\\home\\a\\n"), &judged));
  ASSERT_EQ(::renameat2(AT_FDCWD, Host("home/a").c_str(), AT_FDCWD, Host("home/b").c_str(), RENAME_EXCHANGE), 0);
  HeldPlace linked("C:\\home\\a\\n"), linkedTo("C:\\home\\m");
  EXPECT_FALSE(MoveFileEx(linked, linkedTo, 0, judged));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(Present("home/a/n"));
  EXPECT_TRUE(Present("home/b/n"));
  EXPECT_FALSE(Present("home/m"));
  // Nothing exchanged, or moved away and back: what was judged moves.
  for (const bool roundTrip : {false, true}) {
    SCOPED_TRACE(roundTrip ? "moved away and back" : "left alone");
    std::filesystem::remove_all(Host("home/n"));
    std::filesystem::remove_all(Host("home/m"));
    make("folder", "home/n");
    const ino_t judgedInode = inode("home/n");
    ASSERT_TRUE(GetNameIdentity(HeldPlace("C:\\home\\n"), &judged));
    if (roundTrip) {
      ASSERT_EQ(::rename(Host("home/n").c_str(), Host("home/away").c_str()), 0);
      ASSERT_EQ(::rename(Host("home/away").c_str(), Host("home/n").c_str()), 0);
    }
    HeldPlace from("C:\\home\\n"), to("C:\\home\\m");
    EXPECT_TRUE(MoveFileEx(from, to, 0, judged));
    EXPECT_EQ(inode("home/m"), judgedInode);
    EXPECT_FALSE(Present("home/n"));
  }
}

// A call that changes names lets go of what it held: the places of a move
// then name what lies there now.
TEST_F(HeldPlaceTest, AMoveLetsGoOfBothPlaces) {
  const FileReach reach({"C:\\home"});
  HeldPlace from("C:\\home\\sub\\inside.txt"), to("C:\\home\\sub\\moved.txt");
  ASSERT_EQ(from.verdict(), HeldPlace::Verdict::kFile);
  ASSERT_EQ(to.verdict(), HeldPlace::Verdict::kAbsent);
  ASSERT_TRUE(MoveFileEx(from, to, 0));
  EXPECT_EQ(from.verdict(), HeldPlace::Verdict::kAbsent);
  EXPECT_EQ(ReadThrough(to), "inside");
  HeldPlace folder("C:\\home\\new");
  EXPECT_TRUE(CreateDirectory(folder));
  EXPECT_EQ(folder.verdict(), HeldPlace::Verdict::kFolder);
  EXPECT_FALSE(CreateDirectory(folder));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_TRUE(RemoveDirectory(folder));
  EXPECT_EQ(folder.verdict(), HeldPlace::Verdict::kAbsent);
}

// A name found free is made only while it is: whatever another program
// puts there between the look and the make (a file, a folder, a link to a
// file elsewhere or to nothing) fails the call and stays as it was, never
// emptied, written or followed.
TEST_F(HeldPlaceTest, AFreeNameIsMadeOnlyWhileItIsStillFree) {
  const auto file = [this] { Write("home/sub/new", "theirs"); };
  const auto folder = [this] { ASSERT_EQ(::mkdir(Host("home/sub/new").c_str(), 0777), 0); };
  const auto linkOut = [this] { Link("home/sub/new", "../../secret/outside.txt"); };
  const auto linkIn = [this] { Link("home/sub/new", "inside.txt"); };
  const auto dangling = [this] { Link("home/sub/new", "nothing"); };
  const auto open = [](DWORD creation) {
    return [creation](HeldPlace& place) {
      FileHandle made = CreateFile(place, GENERIC_WRITE, 0, creation, 0);
      if (made == nullptr) return GetLastError();
      DWORD written = 0;
      WriteFile(made, "mine", 4, &written);
      CloseHandle(made);
      return ERROR_SUCCESS;
    };
  };
  const auto mkdir = [](HeldPlace& place) { return CreateDirectory(place) ? ERROR_SUCCESS : GetLastError(); };
  struct Call {
    const char* what;
    std::function<DWORD(HeldPlace&)> make;
    DWORD error;  // when something came to the name
  } calls[] = {
      {"CREATE_NEW", open(CREATE_NEW), ERROR_FILE_EXISTS},
      {"CREATE_ALWAYS", open(CREATE_ALWAYS), ERROR_ALREADY_EXISTS},
      {"OPEN_ALWAYS", open(OPEN_ALWAYS), ERROR_ALREADY_EXISTS},
      {"CreateDirectory", mkdir, ERROR_ALREADY_EXISTS},
  };
  struct Came {
    const char* what;
    std::function<void()> put;
  } came[] = {{"a file", file}, {"a folder", folder}, {"a link out", linkOut}, {"a link in", linkIn},
              {"a dangling link", dangling}};
  const FileReach reach({"C:\\home"});
  for (const Call& call : calls) {
    for (const Came& c : came) {
      SCOPED_TRACE(std::string(call.what) + ", " + c.what);
      HeldPlace place("C:\\home\\sub\\new");
      ASSERT_EQ(place.verdict(), HeldPlace::Verdict::kAbsent);
      SetBeforeNameMadeForTesting(c.put);
      EXPECT_EQ(call.make(place), call.error);
      struct stat st {};
      ASSERT_EQ(::lstat(Host("home/sub/new").c_str(), &st), 0);
      if (S_ISREG(st.st_mode)) {
        EXPECT_EQ(ReadThrough(std::string("C:\\home\\sub\\new")), "theirs");
      }
      EXPECT_EQ(ReadThrough(std::string("C:\\home\\sub\\inside.txt")), "inside");
      EXPECT_EQ(ReadThrough(std::string("C:\\secret\\outside.txt")), "outside");
      EXPECT_FALSE(Present("home/sub/nothing"));
      ASSERT_TRUE(std::filesystem::remove(Host("home/sub/new")));
    }
    // Nothing came: made.
    HeldPlace place("C:\\home\\sub\\new");
    SetBeforeNameMadeForTesting(nullptr);
    EXPECT_EQ(call.make(place), ERROR_SUCCESS) << call.what;
    ASSERT_TRUE(std::filesystem::remove(Host("home/sub/new")));
  }
}

// A delete of a thing made removes that thing at its name or nothing:
// another file renamed into the name since, a link to the thing made, or
// a file exchanged in between the look and the act stays, and the thing
// made is not sought where it went.
TEST_F(HeldPlaceTest, ADeleteOfAThingMadeRemovesOnlyThatThing) {
  const std::string name = "C:\\home\\sub\\up.txt";
  const auto renamedIn = [this] {
    ASSERT_EQ(::rename(Host("home/sub/up.txt").c_str(), Host("home/other/away.txt").c_str()), 0);
    Write("home/sub/keep.txt", "keep");
    ASSERT_EQ(::rename(Host("home/sub/keep.txt").c_str(), Host("home/sub/up.txt").c_str()), 0);
  };
  const auto linkToMade = [this] {
    ASSERT_EQ(::rename(Host("home/sub/up.txt").c_str(), Host("home/other/away.txt").c_str()), 0);
    Link("home/sub/up.txt", "../other/away.txt");
  };
  const auto exchangeAtTheAct = [this] {
    Write("home/other/away.txt", "keep");
    SetBeforeNameTakenForTesting([this] {
      ASSERT_EQ(::renameat2(AT_FDCWD, Host("home/sub/up.txt").c_str(), AT_FDCWD, Host("home/other/away.txt").c_str(),
                            RENAME_EXCHANGE),
                0);
    });
  };
  struct Case {
    const char* what;
    std::function<void()> change;  // after the make, before the delete
    bool deleted;
    const char* atName;  // what the name holds afterwards ("" nothing)
  } cases[] = {
      {"nothing changed", nullptr, true, ""},
      {"another file renamed in", renamedIn, false, "keep"},
      {"a link to the thing made", linkToMade, false, "mine"},
      {"exchanged between the look and the act", exchangeAtTheAct, false, "keep"},
  };
  const FileReach reach({"C:\\home"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FileIdentity made;
    {
      HeldPlace place(name);
      FileHandle file = CreateFile(place, GENERIC_WRITE, 0, CREATE_NEW, 0);
      ASSERT_NE(file, nullptr);
      DWORD written = 0;
      ASSERT_TRUE(WriteFile(file, "mine", 4, &written));
      ASSERT_TRUE(GetFileIdentity(file, &made));
      CloseHandle(file);
    }
    if (c.change) c.change();
    HeldPlace place(name);
    EXPECT_EQ(DeleteFile(place, made), c.deleted);
    if (!c.deleted) {
      EXPECT_NE(GetLastError(), ERROR_SUCCESS);
    }
    EXPECT_EQ(ReadThrough(name), *c.atName ? c.atName : "error 2");
    EXPECT_TRUE(place.leftAt().empty());
    if (c.change) {
      EXPECT_EQ(ReadThrough(std::string("C:\\home\\other\\away.txt")), "mine") << "not chased";
    }
    ::unlink(Host("home/sub/up.txt").c_str());
    ::unlink(Host("home/other/away.txt").c_str());
  }
}

// A name whose thing was removed and made again between the look and the
// act holds another thing, though the disk gives the removed inode's number
// to the new one: its identity differs, and a delete of the thing made, a
// judged delete, removal or move acts on nothing there. On the disk (C:)
// and on a tmpfs (D:).
TEST_F(HeldPlaceTest, ANameRemovedAndMadeAgainHoldsAnotherThing) {
  TestFolder tmpfs("/dev/shm");
  struct statfs fs {};
  if (tmpfs.path().empty() || ::statfs(tmpfs.path().c_str(), &fs) != 0 || fs.f_type != TMPFS_MAGIC) {
    GTEST_SKIP() << "no tmpfs at /dev/shm";
  }
  ASSERT_EQ(::mkdir(tmpfs.File("t").c_str(), 0777), 0);
  SetDriveTable(DriveTable::Parse("C=" + folder_.File("c") + ";D=" + tmpfs.path()));
  const FileReach reach({"C:\\home", "D:\\t"});
  const auto host = [&](const std::string& windowsPath) {
    return windowsPath[0] == 'C' ? Host("home/" + windowsPath.substr(8)) : tmpfs.File("t/" + windowsPath.substr(5));
  };
  const auto inode = [](const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
  };
  const auto make = [](bool folder, const std::string& path) {
    if (folder) {
      ASSERT_EQ(::mkdir(path.c_str(), 0777), 0);
    } else {
      std::ofstream(path) << "again";
    }
  };
  // Removes the thing at path and makes another until the host gives it
  // the removed one's number (or tries run out, as tmpfs numbers afresh).
  const auto remake = [&](bool folder, const std::string& path) {
    const ino_t was = inode(path);
    for (int tries = 0; tries < 50; ++tries) {
      std::filesystem::remove(path);
      make(folder, path);
      if (inode(path) == was) return true;
    }
    return false;
  };
  enum class When { kUnchanged, kBeforeTheCall, kAtTheAct };
  enum class Act { kDeleteMade, kDeleteJudged, kRemoveJudged, kJudgedMove };
  struct Row {
    const char* folderPath;  // where the name lies
    bool folder;             // the thing is a folder
    When when;
    Act act;
  };
  std::vector<Row> rows;
  for (const char* where : {"C:\\home\\", "D:\\t\\"}) {
    for (const When when : {When::kUnchanged, When::kBeforeTheCall, When::kAtTheAct}) {
      rows.push_back({where, false, when, Act::kDeleteMade});
      rows.push_back({where, false, when, Act::kDeleteJudged});
      rows.push_back({where, false, when, Act::kJudgedMove});
      rows.push_back({where, true, when, Act::kRemoveJudged});
      rows.push_back({where, true, when, Act::kJudgedMove});
    }
  }
  int givenBack[2] = {0, 0}, remade[2] = {0, 0};
  for (const Row& row : rows) {
    const std::string name = std::string(row.folderPath) + "n", moved = std::string(row.folderPath) + "m";
    const bool onTmpfs = row.folderPath[0] == 'D';
    SCOPED_TRACE(name + (row.folder ? " folder" : " file") + " when " + std::to_string(static_cast<int>(row.when)) +
                 " act " + std::to_string(static_cast<int>(row.act)));
    for (const std::string& path : {name, moved}) std::filesystem::remove_all(host(path));
    make(row.folder, host(name));
    NameIdentity judged;
    ASSERT_TRUE(GetNameIdentity(HeldPlace(name), &judged));
    FileIdentity looked;
    ASSERT_TRUE(GetFileIdentity(HeldPlace(name), &looked));
    EXPECT_EQ(looked, judged.thing);
    const auto change = [&] {
      const bool back = remake(row.folder, host(name));
      ++remade[onTmpfs];
      givenBack[onTmpfs] += back ? 1 : 0;
      FileIdentity now;
      ASSERT_TRUE(GetFileIdentity(HeldPlace(name), &now));
      EXPECT_EQ(now.number == looked.number, back);
      EXPECT_NE(now, looked);
      EXPECT_GT(now.handleSize, 0u) << "ext4 and tmpfs give file handles";
    };
    if (row.when == When::kBeforeTheCall) change();
    if (row.when == When::kAtTheAct) SetBeforeNameTakenForTesting(change);
    bool acted = false;
    if (row.act != Act::kJudgedMove) {
      HeldPlace place(name);
      acted = row.act == Act::kDeleteMade     ? DeleteFile(place, judged.thing)
              : row.act == Act::kDeleteJudged ? DeleteFile(place, judged)
                                              : RemoveDirectory(place, judged);
      EXPECT_EQ(place.leftAt(), "");
    } else {
      HeldPlace from(name), to(moved);
      acted = MoveFileEx(from, to, 0, judged);
      EXPECT_EQ(from.leftAt(), "");
    }
    const DWORD error = GetLastError();
    SetBeforeNameTakenForTesting(nullptr);
    if (row.when == When::kUnchanged) {
      EXPECT_TRUE(acted);
      EXPECT_NE(::access(host(name).c_str(), F_OK), 0);
      continue;
    }
    EXPECT_FALSE(acted);
    EXPECT_EQ(error, row.when == When::kAtTheAct ? ERROR_SHARING_VIOLATION : ERROR_FILE_NOT_FOUND);
    // The thing made again stays at its name; nothing reached the target.
    struct stat st {};
    ASSERT_EQ(::lstat(host(name).c_str(), &st), 0);
    EXPECT_EQ(S_ISDIR(st.st_mode), row.folder);
    if (!row.folder) {
      std::ifstream in(host(name));
      std::string text;
      in >> text;
      EXPECT_EQ(text, "again");
    }
    EXPECT_NE(::lstat(host(moved).c_str(), &st), 0);
  }
  // A judged removal of a folder that holds anything fails as the plain
  // call does, and never takes the folder from its name to find out.
  ASSERT_EQ(::mkdir(Host("home/full").c_str(), 0777), 0);
  Write("home/full/f", "f");
  NameIdentity full;
  ASSERT_TRUE(GetNameIdentity(HeldPlace("C:\\home\\full"), &full));
  bool taken = false;
  SetBeforeNameTakenForTesting([&taken] { taken = true; });
  HeldPlace fullPlace("C:\\home\\full");
  EXPECT_FALSE(RemoveDirectory(fullPlace, full));
  EXPECT_EQ(GetLastError(), ERROR_DIR_NOT_EMPTY);
  SetBeforeNameTakenForTesting(nullptr);
  EXPECT_FALSE(taken);
  EXPECT_TRUE(Present("home/full/f"));
  // How often the host gave the number back, for the record.
  std::printf("number given back: disk %d of %d, tmpfs %d of %d\n", givenBack[0], remade[0], givenBack[1], remade[1]);
}

// A new file held for a name lies in a folder made for it, which no
// search of the name's folder shows, until it is given the name; it never
// replaces what came to the name meanwhile, and however it ends, nothing
// of it is left in the folder but the name given.
TEST_F(HeldPlaceTest, ANewFileHeldForANameIsSeenOnlyOnceGivenIt) {
  const std::string name = "C:\\home\\sub\\up.txt";
  // The names of C:\home\sub: a search's, and the host's.
  const auto searched = [] {
    std::vector<std::string> names;
    WIN32_FIND_DATA found;
    const FindHandle search = FindFirstFile("C:\\home\\sub\\*", &found);
    for (bool more = search != nullptr; more; more = FindNextFile(search, &found)) names.push_back(found.cFileName);
    if (search != nullptr) FindClose(search);
    return names;
  };
  const auto onHost = [this] {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(Host("home/sub"))) {
      names.push_back(entry.path().filename());
    }
    std::sort(names.begin(), names.end());
    return names;
  };
  struct Case {
    const char* what;
    bool taken;       // another file comes to the name before it is given
    bool closedLate;  // removed while its handle is still open
    const char* atName;
  } cases[] = {
      {"given once whole", false, false, "mine"},
      {"the name taken meanwhile", true, false, "other"},
      {"removed while it is written", false, true, "error 2"},
  };
  const FileReach reach({"C:\\home"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      HeldNewFile held;
      HeldPlace place(name);
      const FileHandle file = held.Make(place, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE);
      ASSERT_NE(file, nullptr);
      EXPECT_EQ(held.Make(place, GENERIC_WRITE, 0), nullptr) << "one file a hold";
      DWORD written = 0;
      ASSERT_TRUE(WriteFile(file, "mine", 4, &written));
      const std::vector<std::string> during = onHost();
      ASSERT_EQ(during.size(), 2u);
      EXPECT_TRUE(internal::IsHeldFolderName(during[0])) << during[0];
      EXPECT_EQ(during[1], "inside.txt");
      EXPECT_EQ(searched(), (std::vector<std::string>{".", "..", "inside.txt"}));
      if (c.taken) Write("home/sub/up.txt", "other");
      if (c.closedLate) {
        EXPECT_TRUE(held.Remove());
        EXPECT_FALSE(held.holds());
      }
      CloseHandle(file);
      if (!c.closedLate) {
        EXPECT_EQ(held.GiveTo(place), !c.taken);
        if (c.taken) {
          EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
          EXPECT_TRUE(held.holds());
        }
      }
    }
    EXPECT_EQ(ReadThrough(name), c.atName);
    const std::vector<std::string> left = *c.atName == 'e' ? std::vector<std::string>{"inside.txt"}
                                                            : std::vector<std::string>{"inside.txt", "up.txt"};
    EXPECT_EQ(onHost(), left);
    ::unlink(Host("home/sub/up.txt").c_str());
  }
}

// A judge that refuses one folder and what lies below it.
class RefusingFolder : public LinkJudge {
 public:
  explicit RefusingFolder(std::string folder) : folder_(FoldCase(folder)) {}
  bool Allows(const LinkPlace& at) const override {
    const std::string place = FoldCase(at.place);
    return !place.empty() && !(place == folder_ || place.starts_with(folder_ + "\\"));
  }

 private:
  std::string folder_;
};

// What a call reads of a resolution: where it acts and what stands there.
std::string Reading(DWORD error, const internal::HostPath& host) {
  if (error != ERROR_SUCCESS) return "error " + std::to_string(error);
  std::string text = host.parentExists ? "in " + internal::DescriptorPath(host.folder()) + " as " + host.leaf
                                       : std::string("nowhere");
  if (host.exists) {
    text += " " + std::to_string(host.st.stx_ino) + (S_ISDIR(host.st.stx_mode) ? " folder" : " file");
  }
  return text + (host.linked ? " linked" : "");
}

// A place ends its path at a link as the whole walk ends it: the reading
// for a call on what the name leads to, made from the walk that kept the
// name (a link followed from there, or no link to follow), is the walk's
// own, for every shape of last name, with and without a judge.
TEST_F(HeldPlaceTest, TheKeptNameEndsAsTheWholeWalkEndsIt) {
  Link("home/indir", "sub");
  Link("home/sub/rel", "inside.txt");
  Link("home/sub/up", "../in.txt");
  Link("home/through", "../secret/../home/sub/inside.txt");
  Link("home/tosecret", "../secret");
  const char* const paths[] = {
      "C:\\home\\sub\\inside.txt", "C:\\home\\sub",           "C:\\home\\in.txt",
      "C:\\home\\out.txt",         "C:\\home\\dangle-in",     "C:\\home\\loop",
      "C:\\home\\indir",           "C:\\home\\indir\\inside.txt", "C:\\home\\indir\\rel",
      "C:\\home\\sub\\up",         "C:\\home\\INDIR\\Up",       "C:\\home\\through",
      "C:\\home\\tosecret",        "C:\\home\\tosecret\\outside.txt", "C:\\home\\sub\\absent.txt",
      "C:\\home\\absent\\x.txt",   "C:\\home\\indir\\absent",
  };
  const std::shared_ptr<const LinkJudge> judges[] = {nullptr, std::make_shared<RefusingFolder>("C:\\home\\sub"),
                                                     std::make_shared<RefusingFolder>("C:\\secret")};
  for (const std::shared_ptr<const LinkJudge>& judge : judges) {
    const FileReach reach({"C:\\home"}, judge);
    for (const char* path : paths) {
      SCOPED_TRACE(std::string(path) + (judge ? " judged" : " unjudged"));
      internal::HostPath whole;
      const DWORD wholeError = internal::ResolveHostPath(path, whole, false, internal::LastLink::kFollow);
      const HeldPlace place(path);
      DWORD keptError = ERROR_SUCCESS, followError = ERROR_SUCCESS;
      const internal::HostPath* kept = place.Resolved(internal::LastLink::kKeep, &keptError);
      internal::HostPath keptCopy;
      if (kept != nullptr) keptCopy = *kept;
      const internal::HostPath* follow = place.Resolved(internal::LastLink::kFollow, &followError);
      EXPECT_EQ(Reading(followError, follow != nullptr ? *follow : internal::HostPath()), Reading(wholeError, whole));
      // The kept reading is the walk that keeps the name.
      internal::HostPath keep;
      const DWORD keepError = internal::ResolveHostPath(path, keep, false, internal::LastLink::kKeep);
      EXPECT_EQ(Reading(keptError, keptCopy), Reading(keepError, keep));
    }
  }
}

// A place judged under one reach is no place under another, or under
// none: its resolution was judged by that reach's judge and folders, which
// the later reach neither shares nor keeps alive.
TEST_F(HeldPlaceTest, AnotherReachIsRefused) {
  std::optional<HeldPlace> place;
  {
    const FileReach first({"C:\\home"}, std::make_shared<RefusingFolder>("C:\\secret"));
    place.emplace("C:\\home\\in.txt");
  }
  const auto refused = [&] {
    EXPECT_EQ(GetFileAttributes(*place), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(ReadThrough(*place), "error 5");
    std::string real;
    EXPECT_FALSE(place->RealPlace(real));
  };
  {
    SCOPED_TRACE("a later reach");
    const FileReach later({"C:\\home"});
    refused();
  }
  {
    SCOPED_TRACE("no reach");
    refused();
  }
  const auto judge = std::make_shared<RefusingFolder>("C:\\secret");
  {
    // Nested in the reach it was made in, a reach of other folders or
    // another judge is another; one of the same folders and judge (a
    // command's later step under the reach it judged with) is the same.
    const FileReach outer({"C:\\home"}, judge);
    place.emplace("C:\\home\\in.txt");
    EXPECT_EQ(ReadThrough(*place), "inside");
    {
      SCOPED_TRACE("a nested reach of other folders");
      const FileReach inner({"C:\\home\\other"}, judge);
      refused();
    }
    {
      SCOPED_TRACE("a nested reach of another judge");
      const FileReach inner({"C:\\home"}, std::make_shared<RefusingFolder>("C:\\secret"));
      refused();
    }
    {
      const FileReach same({"C:\\home"}, judge);
      EXPECT_EQ(ReadThrough(*place), "inside");
    }
    EXPECT_EQ(ReadThrough(*place), "inside");
  }
  {
    // Made in a nested reach that has ended: its outer one, though of the
    // same folders and judge, no longer holds what it was made under.
    const FileReach outer({"C:\\home"}, judge);
    {
      const FileReach inner({"C:\\home"}, judge);
      place.emplace("C:\\home\\in.txt");
      EXPECT_EQ(ReadThrough(*place), "inside");
    }
    SCOPED_TRACE("the reach it was made in ended");
    refused();
  }
}

}  // namespace
}  // namespace plat
