/*
 * Runs whole conversions on real files and compares the bytes, names, modes and owners left on
 * disk with what is expected. Each test writes an old file, converts it through the fixture, and
 * then checks the return code, the texts collected by the RecordingView and the contents of the
 * test folder. The fixture's view and status window serve all conversions of one test, so tests
 * that convert repeatedly reset the recorded errors or the poll settings between runs. Expected
 * output comes from the golden pairs in the test data folder or is spelled out and compared with
 * what SectionLines picks from the new file.
 */
#include "cfgmigrate/convert_class.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <tuple>

#include "cfgmigrate/recording_view.h"
#include "platform/atomic_file.h"
#include "platform/test_folder.h"

namespace {

// A file that cannot be opened reads as "", just like an empty one. A comparison with "" therefore
// says nothing about whether the file exists; where that matters, the tests also use stat, lstat
// or the folder's names.
std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// An existing file is truncated, not replaced, so it keeps its inode, owner and mode, and a new
// one gets its mode from the umask. The temporary stream closes at the end of the statement, so
// the bytes are in the file before the next call.
void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// The build must define CFGMIGRATE_TESTDATA as a string with the folder's path.
std::string Testdata(const std::string& name) { return std::string(CFGMIGRATE_TESTDATA) + "/" + name; }

// LF to CR LF, so that expected texts can be written plainly.
std::string Crlf(const std::string& text) {
  // Pass text with plain LF ends only: a "\r\n" already there would come out as "\r\r\n". The
  // golden inputs are therefore written without this step.
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// The lines of one section of a converted file, without line ends.
std::vector<std::string> SectionLines(const std::string& file, const std::string& section) {
  // The header must match exactly, case included. A missing section and an empty one both give an
  // empty list, a repeated section has its lines joined, and blank lines inside a section are
  // kept, so a stray one shows up in a comparison.
  std::vector<std::string> lines;
  std::istringstream in(file);
  std::string line;
  bool inside = false;
  while (std::getline(in, line)) {
    // getline removes only the LF, so the CR of each line end is taken off here; otherwise neither
    // the header comparison nor the expected lines would match.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line.front() == '[') {
      // Every header line sets the flag anew, so the next section's header also ends the wanted
      // one.
      inside = line == "[" + section + "]";
    } else if (inside) {
      lines.push_back(line);
    }
  }
  return lines;
}

// Gives each test its own folder, recording view and status window. The names old.ini and
// VeltoDaemon.ini are fixed because many tests compare the folder's full list of names with them.
class ConvertTest : public ::testing::Test {
 protected:
  ConvertTest() {
    // The raw pointer is taken before the view moves into the status window. The window owns the
    // view from then on, so view_ must not be used after status_ is gone.
    auto view = std::make_unique<RecordingView>();
    view_ = view.get();
    status_ = std::make_unique<rlStatusWindow>(std::move(view));
  }
  // The check sits here and not in the constructor because a fatal assertion returns from its
  // function, which a constructor does not allow. A failure here also keeps the test body from
  // running with paths in no folder.
  void SetUp() override { ASSERT_FALSE(folder_.path().empty()); }

  // Makes a new rlConvertClass for each call, as ConvertIni does, but keeps the same status
  // window. ConvertIni's lock and its catch are not passed through, so an exception that leaves
  // Convert fails the test directly.
  int Convert(const std::string& oldPath, const std::string& newPath) {
    rlConvertClass conversion(*status_, oldPath, newPath);
    return conversion.Convert();
  }
  // Converts text written as old.ini into VeltoDaemon.ini; returns the
  // result code.
  int ConvertText(const std::string& text) {
    WriteFile(oldPath_, Crlf(text));
    return Convert(oldPath_, newPath_);
  }
  // Joins the recorded messages, one to a line, both for searching in them and for showing them
  // when a check fails.
  std::string Errors() const {
    std::string all;
    for (const std::string& e : view_->errors) all += e + "\n";
    return all;
  }

  // Must stay declared before the two paths: members are initialised in declaration order, and
  // both paths are built from the folder.
  plat::TestFolder folder_;
  const std::string oldPath_ = folder_.File("old.ini");
  const std::string newPath_ = folder_.File("VeltoDaemon.ini");
  RecordingView* view_ = nullptr;
  std::unique_ptr<rlStatusWindow> status_;
};

TEST_F(ConvertTest, GoldenFilesConvertByteForByte) {
  for (const char* name : {"full", "no_sections"}) {
    SCOPED_TRACE(name);
    // Each golden pair gets a folder of its own. In a shared one the second conversion would find
    // the first one's output and leave a backup, and the list of names below would no longer
    // match.
    plat::TestFolder folder;
    const std::string input = ReadFile(Testdata(std::string(name) + ".ini"));
    const std::string oldPath = folder.File("old.ini");
    const std::string newPath = folder.File("VeltoDaemon.ini");
    WriteFile(oldPath, input);
    ASSERT_EQ(Convert(oldPath, newPath), 1) << Errors();
    EXPECT_EQ(ReadFile(newPath), ReadFile(Testdata(std::string(name) + ".expected.ini")));
    EXPECT_EQ(ReadFile(oldPath), input);
    // The exact list also shows that no ".bak" is made when there was no target before, and that
    // no temporary file stays behind.
    EXPECT_EQ(folder.Names(), (std::vector<std::string>{"VeltoDaemon.ini", "old.ini"}));
    struct stat st {};
    ASSERT_EQ(::stat(newPath.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(view_->errors.empty()) << Errors();
    EXPECT_EQ(view_->last.percent[1], "100%");  // the overall bar full before the end
    EXPECT_FALSE(view_->isOpen);
  }
  // Only the two ends of the phase list are pinned, so the texts between them can change without
  // touching this test.
  EXPECT_EQ(view_->phases.front(), "Initializing...");
  EXPECT_EQ(view_->phases.back(), "Writing Data to New v3 INI File...");
}

TEST_F(ConvertTest, AnExistingFileIsBackedUpAndReplacedAlsoInPlace) {
  const std::string input = ReadFile(Testdata("full.ini"));
  const std::string expected = ReadFile(Testdata("full.expected.ini"));
  WriteFile(oldPath_, input);
  WriteFile(newPath_, "[GLOBAL]\r\nVersion=5.2.0.0\r\n");
  // An older backup is put there to show that it gives way to the latest target and is not kept
  // beside it.
  WriteFile(newPath_ + ".bak", "an older backup");
  ASSERT_EQ(Convert(oldPath_, newPath_), 1) << Errors();
  EXPECT_EQ(ReadFile(newPath_), expected);
  EXPECT_EQ(ReadFile(newPath_ + ".bak"), "[GLOBAL]\r\nVersion=5.2.0.0\r\n");

  // The old file itself as the target: it is read whole before anything is
  // written, and kept as the backup.
  ASSERT_EQ(Convert(oldPath_, oldPath_), 1) << Errors();
  EXPECT_EQ(ReadFile(oldPath_), expected);
  EXPECT_EQ(ReadFile(oldPath_ + ".bak"), input);
}

TEST_F(ConvertTest, AnUnreadableInputFailsAndWritesNothing) {
  WriteFile(newPath_, "ORIGINAL");
  // Each row pairs a path that cannot be converted with a part of the message it must give.
  struct Case {
    const char* what;
    std::string path;
    const char* says;
  } cases[] = {
      {"missing", folder_.File("missing.ini"), "The system cannot find the file specified."},
      // Root reads the old file only as its own (or its folder owner's).
      {"a folder", folder_.path(), ::geteuid() == 0 ? "it is not a regular file" : "Access is denied."},
      {"empty", oldPath_, "is empty."},
  };
  // Made before the loop, not just for the "empty" row, because the list of names checked for
  // every row contains old.ini.
  WriteFile(oldPath_, "");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    view_->errors.clear();
    EXPECT_EQ(Convert(c.path, newPath_), 0);
    // Fatal, since the next lines index the first message.
    ASSERT_EQ(view_->errors.size(), 1u);
    // rfind with position 0 tests for a prefix: it gives 0 only when the message starts with this
    // text.
    EXPECT_EQ(view_->errors[0].rfind("Error converting v2 INI data:\n\n", 0), 0u) << Errors();
    EXPECT_NE(view_->errors[0].find(c.says), std::string::npos) << Errors();
    EXPECT_EQ(ReadFile(newPath_), "ORIGINAL");
    EXPECT_EQ(folder_.Names(), (std::vector<std::string>{"VeltoDaemon.ini", "old.ini"}));
  }
}

TEST_F(ConvertTest, ALockedInputFailsAndWritesNothing) {
  const std::string input = ReadFile(Testdata("full.ini"));
  WriteFile(oldPath_, input);
  const int other = ::open(oldPath_.c_str(), O_RDONLY);
  ASSERT_GE(other, 0);
  // An flock lock belongs to the open file description, so this second descriptor blocks the
  // conversion even though both run in one process. A lock taken with fcntl belongs to the process
  // and would not conflict here.
  ASSERT_EQ(::flock(other, LOCK_EX), 0);
  EXPECT_EQ(Convert(oldPath_, newPath_), 0);
  ::close(other);
  EXPECT_NE(Errors().find("being used by another process"), std::string::npos) << Errors();
  EXPECT_EQ(ReadFile(oldPath_), input);
  EXPECT_EQ(folder_.Names(), std::vector<std::string>{"old.ini"});
}

TEST_F(ConvertTest, AFailedBackupOrWriteLeavesTheTargetAsItWas) {
  WriteFile(oldPath_, ReadFile(Testdata("full.ini")));

  // The backup cannot be made: nothing is written at all.
  WriteFile(newPath_, "ORIGINAL");
  // A folder at the backup's name stands in the way whatever the account's rights, so the case
  // also works for root, whom permission bits would not stop.
  ASSERT_EQ(::mkdir((newPath_ + ".bak").c_str(), 0700), 0);
  EXPECT_EQ(Convert(oldPath_, newPath_), 0);
  EXPECT_NE(Errors().find("Could not back up " + newPath_), std::string::npos) << Errors();
  EXPECT_EQ(ReadFile(newPath_), "ORIGINAL");
  ::rmdir((newPath_ + ".bak").c_str());

  // The new file cannot be written (as with a full disk): the backup is
  // there, the target as it was, no temporary file left.
  view_->errors.clear();
  // The failure is armed when the writing phase is shown, so that it falls on the target. The
  // checks below depend on this: the message must name newPath_, and the backup must already hold
  // "ORIGINAL".
  view_->onShow = [](const StatusState& state) {
    if (state.line[0] == "Writing Data to New v3 INI File...") plat::file_internal::FailNextReplaceForTest();
  };
  EXPECT_EQ(Convert(oldPath_, newPath_), 0);
  view_->onShow = nullptr;
  EXPECT_NE(Errors().find("Could not write " + newPath_), std::string::npos) << Errors();
  EXPECT_EQ(ReadFile(newPath_), "ORIGINAL");
  EXPECT_EQ(ReadFile(newPath_ + ".bak"), "ORIGINAL");
  EXPECT_EQ(folder_.Names(), (std::vector<std::string>{"VeltoDaemon.ini", "VeltoDaemon.ini.bak", "old.ini"}));
}

// What lies at a name before a conversion: the target's or the backup's.
enum class At { kNothing, kFile0600, kFile0644, kLinkToOwnFile, kLinkToForeignFile, kDanglingLink };

// The converted file and its backup hold passwords: whatever was there
// before, they end up owner-only, and a link at either name never leads the
// write (or the backup's read) to the file it points to.
TEST_F(ConvertTest, TargetAndBackupAreOwnerOnlyAndNeverWrittenThroughALink) {
  const std::string input = ReadFile(Testdata("full.ini"));
  const std::string expected = ReadFile(Testdata("full.expected.ini"));
  // Only root can give a file away. For other accounts the "foreign" file stays their own, and
  // those rows then repeat the rows for an own file.
  const bool root = ::geteuid() == 0;
  struct Case {
    const char* what;
    At target;
    At backup;
    bool converts;
  } cases[] = {
      {"a link at the target", At::kLinkToOwnFile, At::kNothing, false},
      {"a link at the backup", At::kFile0600, At::kLinkToOwnFile, false},
      {"a link at the target to a file owned elsewhere", At::kLinkToForeignFile, At::kNothing, false},
      {"a link at the backup to a file owned elsewhere", At::kFile0644, At::kLinkToForeignFile, false},
      {"a dangling link at the target", At::kDanglingLink, At::kNothing, false},
      {"a dangling link at the backup", At::kFile0600, At::kDanglingLink, false},
      {"an old 0644 target and backup", At::kFile0644, At::kFile0644, true},
      {"an old 0600 target", At::kFile0600, At::kNothing, true},
      {"no target yet", At::kNothing, At::kNothing, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // New folders for every row, so that a link or backup from one row cannot decide the outcome
    // of the next.
    plat::TestFolder folder;
    plat::TestFolder elsewhere;  // where the links lead
    const std::string oldPath = folder.File("old.ini");
    const std::string newPath = folder.File("VeltoDaemon.ini");
    const std::string backup = newPath + ".bak";
    WriteFile(oldPath, input);
    const std::string ownFile = elsewhere.File("own.ini");
    const std::string foreignFile = elsewhere.File("foreign.ini");
    const std::string missing = elsewhere.File("missing.ini");
    WriteFile(ownFile, "OWN");
    WriteFile(foreignFile, "FOREIGN");
    ASSERT_EQ(::chmod(ownFile.c_str(), 0644), 0);
    ASSERT_EQ(::chmod(foreignFile.c_str(), 0644), 0);
    // Owned by another account where the test may say so.
    if (root) {
      ASSERT_EQ(::chown(foreignFile.c_str(), 65534, 65534), 0);
    }
    // Taken before the conversion, for comparison afterwards: the contents show whether a file was
    // written through its link, the inode whether it was replaced by another file of the same
    // name.
    struct stat ownBefore {};
    struct stat foreignBefore {};
    ASSERT_EQ(::stat(ownFile.c_str(), &ownBefore), 0);
    ASSERT_EQ(::stat(foreignFile.c_str(), &foreignBefore), 0);

    // An assertion that fails in here leaves only this lambda, not the test; the row then goes on
    // and its later checks run as well.
    auto place = [&](At at, const std::string& path, const std::string& text) {
      switch (at) {
        case At::kNothing: break;
        case At::kFile0600:
        case At::kFile0644:
          WriteFile(path, text);
          // Set explicitly, because the mode that WriteFile gives a new file depends on the umask.
          ASSERT_EQ(::chmod(path.c_str(), at == At::kFile0600 ? 0600 : 0644), 0);
          break;
        case At::kLinkToOwnFile: ASSERT_EQ(::symlink(ownFile.c_str(), path.c_str()), 0); break;
        case At::kLinkToForeignFile: ASSERT_EQ(::symlink(foreignFile.c_str(), path.c_str()), 0); break;
        case At::kDanglingLink: ASSERT_EQ(::symlink(missing.c_str(), path.c_str()), 0); break;
      }
    };
    place(c.target, newPath, "ORIGINAL");
    place(c.backup, backup, "OLDER BACKUP");
    // A backup is made only from a target that was there, so the backup is checked just for the
    // rows that start with a regular file at the target.
    const bool targetFile = c.target == At::kFile0600 || c.target == At::kFile0644;

    view_->errors.clear();
    EXPECT_EQ(Convert(oldPath, newPath), c.converts ? 1 : 0) << Errors();

    // Where the links lead is never touched, nor made.
    struct stat st {};
    ASSERT_EQ(::stat(ownFile.c_str(), &st), 0);
    EXPECT_EQ(ReadFile(ownFile), "OWN");
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(st.st_ino, ownBefore.st_ino);
    ASSERT_EQ(::stat(foreignFile.c_str(), &st), 0);
    EXPECT_EQ(ReadFile(foreignFile), "FOREIGN");
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(st.st_uid, foreignBefore.st_uid);
    EXPECT_EQ(st.st_ino, foreignBefore.st_ino);
    EXPECT_NE(::lstat(missing.c_str(), &st), 0) << "a dangling link's target was made";
    EXPECT_EQ(elsewhere.Names(), (std::vector<std::string>{"foreign.ini", "own.ini"}));
    EXPECT_EQ(ReadFile(oldPath), input);

    if (c.converts) {
      // lstat does not follow links, so a link left at the name fails the regular-file check
      // instead of passing on the strength of the file behind it.
      ASSERT_EQ(::lstat(newPath.c_str(), &st), 0);
      EXPECT_TRUE(S_ISREG(st.st_mode));
      EXPECT_EQ(st.st_mode & 07777, 0600u);
      EXPECT_EQ(st.st_uid, ::geteuid());
      EXPECT_EQ(ReadFile(newPath), expected);
      if (targetFile) {
        ASSERT_EQ(::lstat(backup.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_EQ(ReadFile(backup), "ORIGINAL");
      }
    } else {
      // Every row that must fail has a link at one of the names, so the message must speak of a
      // symbolic link.
      EXPECT_NE(Errors().find("symbolic link"), std::string::npos) << Errors();
      // Both names as they were: a link still the same link.
      for (const auto& [at, path, text] : {std::tuple{c.target, newPath, "ORIGINAL"},
                                           std::tuple{c.backup, backup, "OLDER BACKUP"}}) {
        SCOPED_TRACE(path);
        // Both names are checked whichever one caused the refusal: with a link at the backup, for
        // example, the target must still hold "ORIGINAL".
        if (at == At::kNothing) {
          EXPECT_NE(::lstat(path.c_str(), &st), 0);
        } else if (at == At::kFile0600 || at == At::kFile0644) {
          EXPECT_EQ(ReadFile(path), text);
        } else {
          // readlink writes no closing NUL. The zeroed buffer, with its last byte held back from
          // the call, makes the result a proper string.
          char to[4096] = {};
          EXPECT_GT(::readlink(path.c_str(), to, sizeof to - 1), 0) << "no longer a link";
          EXPECT_EQ(std::string(to), at == At::kLinkToOwnFile       ? ownFile
                                     : at == At::kLinkToForeignFile ? foreignFile
                                                                    : missing);
        }
      }
    }
    // No temporary file is left beside them.
    for (const std::string& name : folder.Names()) {
      EXPECT_TRUE(name == "old.ini" || name == "VeltoDaemon.ini" || name == "VeltoDaemon.ini.bak") << name;
    }
  }
}

// In a folder where every account may make names (sticky and writable by
// all), a target or backup name that another account made first would
// hand that account the converted settings or the copy of the old ones,
// passwords included, since a replaced file keeps its owner. The
// conversion refuses such a name before it changes anything; a name of
// root's or of the converting account's is replaced as before, owner-only.
TEST_F(ConvertTest, ANameAnotherAccountMadeFirstIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make names for another account";
  constexpr uid_t kOther = 65534;
  // Must differ from every owner used in the table, 0 included, since 0 stands for root's file.
  constexpr int kNone = -1;  // no file at the name
  const std::string input = ReadFile(Testdata("full.ini"));
  const std::string expected = ReadFile(Testdata("full.expected.ini"));
  struct Case {
    const char* what;
    int target;  // owner of the file at the target, or kNone
    int backup;  // owner of the file at the backup, or kNone
    bool converts;
  } cases[] = {
      {"an empty target made by another account", static_cast<int>(kOther), kNone, false},
      {"an empty backup made by another account", 0, static_cast<int>(kOther), false},
      {"both made by another account", static_cast<int>(kOther), static_cast<int>(kOther), false},
      {"root's target and backup", 0, 0, true},
      {"root's target, no backup yet", 0, kNone, true},
      // Without a target nothing is backed up: the other account's file is
      // left alone and the new file is the converting account's.
      {"a backup of another account's but no target", kNone, static_cast<int>(kOther), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    plat::TestFolder folder;
    // Sticky and writable by all, the kind of folder in which another account could have made the
    // names first.
    ASSERT_EQ(::chmod(folder.path().c_str(), 01777), 0);
    const std::string oldPath = folder.File("old.ini");
    const std::string newPath = folder.File("VeltoDaemon.ini");
    const std::string backup = newPath + ".bak";
    WriteFile(oldPath, input);
    struct Made {
      int owner;
      std::string path;
      std::string text;
      struct stat before;
    } made[] = {{c.target, newPath, c.target == 0 ? "ORIGINAL" : "", {}},
                {c.backup, backup, c.backup == 0 ? "OLDER BACKUP" : "", {}}};
    for (Made& m : made) {
      if (m.owner == kNone) continue;
      WriteFile(m.path, m.text);
      ASSERT_EQ(::chown(m.path.c_str(), m.owner, m.owner), 0);
      ASSERT_EQ(::chmod(m.path.c_str(), 0644), 0);
      // Recorded last, after the owner and mode are set, because this is the state a refusal must
      // leave unchanged.
      ASSERT_EQ(::lstat(m.path.c_str(), &m.before), 0);
    }

    view_->errors.clear();
    EXPECT_EQ(Convert(oldPath, newPath), c.converts ? 1 : 0) << Errors();
    struct stat st {};
    if (!c.converts) {
      // With both names taken, the target is the one reported. The backup is named only where the
      // target is root's: owner 0 at the target and 65534 at the backup expects
      // "VeltoDaemon.ini.bak belongs to another account".
      EXPECT_NE(Errors().find(newPath + (c.target == 0 ? ".bak" : "") + " belongs to another account"),
                std::string::npos)
          << Errors();
      // Both names exactly as they were, nothing made beside them.
      for (const Made& m : made) {
        SCOPED_TRACE(m.path);
        if (m.owner == kNone) {
          EXPECT_NE(::lstat(m.path.c_str(), &st), 0);
          continue;
        }
        ASSERT_EQ(::lstat(m.path.c_str(), &st), 0);
        EXPECT_EQ(st.st_ino, m.before.st_ino);
        EXPECT_EQ(st.st_uid, m.before.st_uid);
        EXPECT_EQ(st.st_mode, m.before.st_mode);
        EXPECT_EQ(ReadFile(m.path), m.text);
      }
      std::vector<std::string> names = {"old.ini"};
      for (const Made& m : made) {
        if (m.owner != kNone) names.push_back(m.path.substr(m.path.rfind('/') + 1));
      }
      // The list is compared in byte order, where capitals come first: "VeltoDaemon.ini" stands
      // before "old.ini".
      std::sort(names.begin(), names.end());
      EXPECT_EQ(folder.Names(), names);
      continue;
    }
    ASSERT_EQ(::lstat(newPath.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(ReadFile(newPath), expected);
    // A backup must exist if there was a target to copy or if the row placed one itself. The call
    // also fills st for the checks that follow, which run only in those two cases.
    ASSERT_EQ(::lstat(backup.c_str(), &st) == 0, c.target != kNone || c.backup != kNone);
    if (c.target != kNone) {
      EXPECT_EQ(st.st_uid, 0u);
      EXPECT_EQ(st.st_mode & 07777, 0600u);
      EXPECT_EQ(ReadFile(backup), "ORIGINAL");
    } else if (c.backup != kNone) {
      EXPECT_EQ(st.st_ino, made[1].before.st_ino) << "the other account's file was replaced";
      EXPECT_EQ(ReadFile(backup), "");
    }
  }
}

// Every place the conversion can be cancelled at leaves the target as it
// was and no half-written file; a No goes on to the end.
TEST_F(ConvertTest, ACancelAnywhereWritesNothing) {
  const std::string input = ReadFile(Testdata("full.ini"));
  WriteFile(oldPath_, input);
  ASSERT_EQ(Convert(oldPath_, newPath_), 1);
  // The uncancelled run measures how often a conversion polls for a cancel, which gives the range
  // of the loop below.
  const long polls = view_->polls;
  // Guards against an empty proof: with few or no polls the loop would pass without having tried
  // much.
  ASSERT_GT(polls, 100);
  for (long k = 1; k <= polls; ++k) {
    SCOPED_TRACE("cancelled at poll " + std::to_string(k));
    ::unlink((newPath_ + ".bak").c_str());
    // Every round starts from the same state, target present and backup gone, so the checks see
    // only what this round left.
    WriteFile(newPath_, "ORIGINAL");
    // Set back to 0 so that k counts from the start of this conversion.
    view_->polls = 0;
    view_->escapeAtPoll = k;
    view_->answerYes = true;
    ASSERT_EQ(Convert(oldPath_, newPath_), -1);
    EXPECT_EQ(ReadFile(newPath_), "ORIGINAL");
    EXPECT_EQ(ReadFile(oldPath_), input);
    for (const std::string& name : folder_.Names()) {
      // Whether a backup exists depends on how far the conversion came before the cancel. Either
      // is accepted, but a backup that is there must be complete.
      if (name == "VeltoDaemon.ini.bak") {
        EXPECT_EQ(ReadFile(folder_.File(name)), "ORIGINAL");
      } else {
        EXPECT_TRUE(name == "VeltoDaemon.ini" || name == "old.ini") << name;
      }
    }
    EXPECT_TRUE(view_->errors.empty()) << Errors();
    // The non-fatal checks do not stop the loop, so without this one fault could be reported again
    // for every remaining poll.
    if (HasFailure()) break;
  }
  view_->polls = 0;
  view_->escapeAtPoll = 0;
  view_->escapeEveryPoll = true;
  view_->answerYes = false;
  view_->questions = 0;
  ASSERT_EQ(Convert(oldPath_, newPath_), 1);
  // With Escape at every poll and No as each answer, there must be exactly one question per poll.
  // The count comes from the first run, which had no target, so a run that also makes a backup has
  // to poll equally often.
  EXPECT_EQ(view_->questions, polls);
  EXPECT_EQ(ReadFile(newPath_), ReadFile(Testdata("full.expected.ini")));
}

TEST_F(ConvertTest, AWindowThatCannotBeMadeFailsBeforeReading) {
  view_->openFails = true;
  EXPECT_EQ(ConvertText("[USER=anna]\nPassword=x\n"), 0);
  // The exact list shows that this message comes alone, without the general "Error converting v2
  // INI data" after it.
  EXPECT_EQ(view_->errors, std::vector<std::string>{"Could not create the status window"});
  EXPECT_EQ(folder_.Names(), std::vector<std::string>{"old.ini"});
}

TEST_F(ConvertTest, NamesTheNewFileCannotHoldAreRefusedClearly) {
  struct Case {
    std::string section;
    const char* says;
  } cases[] = {
      {"[USER=a|b]", "The user name \"a|b\" of the section [USER=a|b] cannot be converted: The name holds"},
      {"[USER=x=y@1]", "The user name \"x=y\""},
      {"[GROUP=a]b]", "The group name \"a]b\""},
      {"[USER=say\"hi\"]", "The user name \"say\"hi\"\""},
      {"[USER=" + std::string(256, 'n') + "]", "The name is longer than 255 characters."},
      {"[USER=a/b]", "The user name \"a/b\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.section);
    view_->errors.clear();
    // The valid user "fine" and the valid IP home show that one bad name fails the whole
    // conversion; the section is not just left out.
    EXPECT_EQ(ConvertText("[IP-HOMES]\nIP1=127.0.0.1\n" + c.section + "\nPassword=x\n[USER=fine]\nPassword=y\n"), 0);
    EXPECT_NE(Errors().find(c.says), std::string::npos) << Errors();
    EXPECT_EQ(folder_.Names(), std::vector<std::string>{"old.ini"});
  }
  // An IP home whose name would break its [DOMAINS] entry, once a user
  // lives there; unused, it is dropped without harm.
  view_->errors.clear();
  EXPECT_EQ(ConvertText("[IP-HOMES]\nIP1=10.0.0.1,Bad|Name\n[USER=x@1]\nPassword=y\n"), 0);
  EXPECT_NE(Errors().find("The IP home 10.0.0.1 cannot be converted"), std::string::npos) << Errors();
  // The same IP home, but the user has no "@1" and so does not live there.
  EXPECT_EQ(ConvertText("[IP-HOMES]\nIP1=10.0.0.1,Bad|Name\n[USER=x]\nPassword=y\n"), 1) << Errors();
}

TEST_F(ConvertTest, AShortIPHomeKeyIsAReaderError) {
  // The key "I" is shorter than the "IP" that comes before the number in a key such as IP1.
  EXPECT_EQ(ConvertText("[IP-HOMES]\nI=10.0.0.1\n[USER=x]\nPassword=y\n"), 0);
  // Both messages are expected in this order: first the reader's own text, then the general one
  // for the conversion.
  EXPECT_EQ(view_->errors, (std::vector<std::string>{"Unknown error occured while reading IP homes",
                                                     "Error converting v2 INI data"}));
  EXPECT_EQ(folder_.Names(), std::vector<std::string>{"old.ini"});
}

TEST_F(ConvertTest, ValuesAreCutWhereTheProfileReadCutsThem) {
  // 2047 bytes is the longest value that comes through whole; the value of 2048 loses its last
  // byte.
  const std::string fits(2047, 'a');
  const std::string over(2048, 'b');
  ASSERT_EQ(ConvertText("[USER=anna]\nFits=" + fits + "\nOver=" + over + "\n"), 1) << Errors();
  EXPECT_EQ(SectionLines(ReadFile(newPath_), "USER=anna|1"),
            (std::vector<std::string>{"Fits=" + fits, "Over=" + over.substr(0, 2047)}));
}

TEST_F(ConvertTest, KeyNamesBeyondTheListBufferAreLost) {
  // Seven bytes a name with its NUL: 2340 names fit the 16384 bytes.
  std::string section = "[USER=many]\n";
  // Pads the number to five digits, so k = 7 gives "K00007", six characters and the NUL. The
  // padding length is an unsigned subtraction, so k must stay below 100000.
  for (int k = 1; k <= 3000; ++k) section += "K" + std::string(5 - std::to_string(k).size(), '0') + std::to_string(k) + "=v\n";
  ASSERT_EQ(ConvertText(section), 1) << Errors();
  const std::vector<std::string> lines = SectionLines(ReadFile(newPath_), "USER=many|1");
  // 2340 names take 16380 bytes, and the next seven would pass 16384. All 3000 names would need
  // 21000.
  ASSERT_EQ(lines.size(), 2340u);
  EXPECT_EQ(lines.front(), "K00001=v");
  EXPECT_EQ(lines.back(), "K02340=v");
}

TEST_F(ConvertTest, SectionsAndKeysMatchWithoutRegardToCase) {
  ASSERT_EQ(ConvertText("[global]\nsecurity=OFF\nPORTNR=2100\n"
                        "[Global]\nSecurity=on\n"
                        "[ip-homes]\nip3=127.0.0.1\n"
                        "[USER=** DEFAULT **]\nhidehidden=YES\n"
                        "[user=Anna@3]\nENABLE=No\ntimeout=1\nspeedlimit=7\naccess1=C:\\a,R\n"
                        "[USER=ANNA@3]\nPassword=second\n"
                        "[USER=empty@3]\n"
                        "[GROUP=Staff@3]\n"
                        "[group=STAFF@3]\nNote=twin\n"),
            1)
      << Errors();
  const std::string file = ReadFile(newPath_);
  // Of two sections whose names differ only in case the first counts, so "OFF" wins over the later
  // "on". PORTNR is not listed here: its 2100 goes into the domain's entry below.
  EXPECT_EQ(SectionLines(file, "GLOBAL"), std::vector<std::string>{"Security=0"});
  // The old number 3 is not kept: the domain becomes number 1, and the users of "@3" are written
  // with "|1". With no name given, GetName makes "Domain 1" from the new number.
  EXPECT_EQ(SectionLines(file, "DOMAINS"), std::vector<std::string>{"Domain1=127.0.0.1||2100|Domain 1|1"});
  const std::vector<std::string> domain = SectionLines(file, "Domain1");
  // Fatal, because end() - 3 below would otherwise point before the start of a shorter list.
  ASSERT_GE(domain.size(), 3u);
  // One user of each name; an empty section still lists its user; the group
  // keeps the first spelling.
  EXPECT_EQ(std::vector<std::string>(domain.end() - 3, domain.end()),
            (std::vector<std::string>{"User1=Anna", "User2=empty", "Group1=Staff"}));
  // Keys keep the old file's spelling while values are converted: "No" becomes 0, a timeout of 1
  // becomes 60, the comma in the access line becomes a bar, and one speed limit becomes an up and
  // a down line. The default user's hidehidden follows the user's own lines, and the second
  // section's password does not appear.
  EXPECT_EQ(SectionLines(file, "USER=Anna|1"),
            (std::vector<std::string>{"ENABLE=0", "timeout=60", "SpeedLimitUp=7", "SpeedLimitDown=7",
                                      "access1=C:\\a|R", "hidehidden=1"}));
  EXPECT_EQ(SectionLines(file, "USER=empty|1"), std::vector<std::string>{"hidehidden=1"});
  // Empty, because the Note of the second spelling, STAFF, is not merged into the first.
  EXPECT_EQ(SectionLines(file, "GROUP=Staff|1"), std::vector<std::string>{});
}

TEST_F(ConvertTest, AFileWithManyAccountsConvertsWhole) {
  // Each key would read the whole file again without the snapshot; this
  // file would then take minutes.
  std::string text = "[IP-HOMES]\nIP1=127.0.0.1\n";
  for (int k = 0; k < 3000; ++k) {
    text += "[USER=u" + std::to_string(k) + "@1]\nPassword=p\nEnable=1\nTimeOut=2\nAccess1=C:\\u,RL\n"
            "HideHidden=0\nRelPaths=1\nGroup=g\nNote=n\n";
  }
  text += "[GROUP=g@1]\nSpeedLimit=5\n";
  ASSERT_EQ(ConvertText(text), 1) << Errors();
  const std::string file = ReadFile(newPath_);
  // The timeout of 2 becomes 120, and the group's SpeedLimit=5 reaches the user through Group=g,
  // written after the user's own lines.
  EXPECT_EQ(SectionLines(file, "USER=u2999|1"),
            (std::vector<std::string>{"Password=p", "Enable=1", "TimeOut=120", "Access1=C:\\u|RL", "HideHidden=0",
                                      "RelPaths=1", "Group=g", "Note=n", "SpeedLimitUp=5", "SpeedLimitDown=5"}));
  // The 19 are the switch rows of kDomainKeyTable, which are written even without a [GLOBAL]
  // section; the other rows have empty values then and AddSetting drops them. The rest are 3000
  // user lines and one group line. A switch added to that table changes this number.
  EXPECT_EQ(SectionLines(file, "Domain1").size(), 19u + 3000u + 1u);
}

}  // namespace
