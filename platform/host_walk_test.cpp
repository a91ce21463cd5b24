#include "platform/host_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <gtest/gtest.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/test_folder.h"

namespace plat::internal {
namespace {

// The kernel is the oracle: generated trees of folders, files and links,
// and generated paths, each resolved by the walk and by the kernel's own
// open of the same text.
//
// Why the shapes cover every case the walk has: every entry name is drawn
// from a pool that holds names equal but for letter case ("a"/"A",
// "ab"/"aB"), so a name written in another case meets no entry, one
// variant or two (the first in byte order wins). Folders, files and
// links share that pool, so any step may meet a folder, a file where a
// folder must be, or a link. Link texts are drawn from every form the
// kernel resolves differently: relative to an entry (through "../" up to
// the link's folder and beyond the tree), absolute, "." and ".." inside
// the text, a missing name (dangling), a missing folder on the way,
// another link (chains) or the link itself or a link that leads back
// (loops). Links to links come for free, since a text may name any entry.
// Paths are drawn from the same names plus "." and "..", start from any
// folder of the tree, and a fixed chain of 40 and of 41 links checks the
// host's limit exactly.
class HostWalkOracle : public ::testing::Test {
 protected:
  static constexpr const char* kNames[] = {"a", "A", "b", "ab", "aB", "c"};

  struct Entry {
    std::string path;  // below root_, "" for root_ itself
    int kind;          // 0 folder, 1 file, 2 link
  };

  // A fresh tree folder for each seed.
  void Fresh() {
    folder_ = std::make_unique<TestFolder>();
    ASSERT_FALSE(folder_->path().empty());
    root_ = folder_->File("t");
    ASSERT_EQ(::mkdir(root_.c_str(), 0777), 0);
  }

  std::string Host(const std::string& path) const { return path.empty() ? root_ : root_ + "/" + path; }
  static std::string Join(const std::string& a, const std::string& b) { return a.empty() ? b : a + "/" + b; }
  static std::size_t Depth(const std::string& path) {
    return path.empty() ? 0 : 1 + static_cast<std::size_t>(std::count(path.begin(), path.end(), '/'));
  }

  // A tree of folders, files and links drawn from seed.
  void Grow(unsigned seed) {
    std::mt19937 rng(seed);
    const auto pick = [&rng](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    const auto name = [&] { return std::string(kNames[pick(std::size(kNames))]); };
    entries_ = {{"", 0}};
    std::vector<std::string> folders = {""};
    const auto place = [&]() -> std::string {
      const std::string path = Join(folders[pick(folders.size())], name());
      struct stat st {};
      if (::lstat(Host(path).c_str(), &st) == 0) return {};
      return path;
    };
    for (int i = 0; i < 9; ++i) {
      std::string path = place();
      if (path.empty() || ::mkdir(Host(path).c_str(), 0777) != 0) continue;
      folders.push_back(path);
      entries_.push_back({path, 0});
    }
    for (int i = 0; i < 6; ++i) {
      std::string path = place();
      if (path.empty()) continue;
      std::ofstream(Host(path)) << path;
      entries_.push_back({path, 1});
    }
    links_.clear();
    for (int i = 0; i < 16; ++i) {
      std::string path = place();
      if (path.empty()) continue;
      const std::string linkFolder = path.substr(0, path.rfind('/') == std::string::npos ? 0 : path.rfind('/'));
      const Entry& target = entries_[pick(entries_.size())];
      std::string up;
      for (std::size_t d = 0; d < Depth(linkFolder); ++d) up += "../";
      std::string text;
      switch (pick(7)) {
        case 0: text = up + target.path; break;                                  // relative
        case 1: text = Host(target.path); break;                                 // absolute
        case 2: text = "../../" + up + "t/" + target.path; break;                // beyond the tree and back
        case 3: text = Join(target.path, "missing"); break;                      // dangling
        case 4: text = Join(up + target.path, "no/such"); break;                 // a missing folder on the way
        case 5:  // itself, or another link
          text = links_.empty() || pick(2) == 0 ? up + path : up + links_[pick(links_.size())];
          break;
        default: text = "./" + name() + "/.././" + up + target.path; break;      // "." and ".." inside
      }
      if (text.empty()) text = ".";
      if (::symlink(text.c_str(), Host(path).c_str()) != 0) continue;
      links_.push_back(path);
      entries_.push_back({path, 2});
    }
    // The host's limit: 40 links in one walk resolve, 41 loop.
    ::symlink("a", Host("z0").c_str());
    for (int i = 1; i <= 41; ++i) {
      ::symlink(("z" + std::to_string(i - 1)).c_str(), Host("z" + std::to_string(i)).c_str());
    }
  }

  // A path of 1-5 names (and "." / ".." where allowed) drawn from rng.
  static std::vector<std::string> Names(std::mt19937& rng, bool dots) {
    std::vector<std::string> names;
    const std::size_t count = 1 + rng() % 5;
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t k = rng() % (std::size(kNames) + (dots ? 2 : 0));
      names.push_back(k < std::size(kNames) ? kNames[k] : k == std::size(kNames) ? "." : "..");
    }
    if (rng() % 8 == 0) names.push_back("z" + std::to_string(39 + rng() % 3));
    return names;
  }

  // What the kernel makes of text from folder fd: exists (and its real
  // path), or the real path where a create would make it, or nothing.
  struct Kernel {
    bool exists = false;
    bool creatable = false;
    std::string real;
    std::uint64_t ino = 0;
  };
  static Kernel Resolve(int fd, const std::string& text) {
    Kernel k;
    int opened = ::openat(fd, text.c_str(), O_PATH | O_CLOEXEC);
    if (opened >= 0) {
      k.exists = true;
      k.real = DescriptorPath(opened);
      struct stat st {};
      ::fstat(opened, &st);
      k.ino = st.st_ino;
      ::close(opened);
      return k;
    }
    opened = ::openat(fd, text.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    if (opened < 0) return k;
    k.creatable = true;
    k.real = DescriptorPath(opened);
    ::close(opened);
    ::unlink(k.real.c_str());
    return k;
  }

  // The walk's answer in the kernel's terms, checking on the way that the
  // folder it holds is the one it names.
  static Kernel FromWalk(const WalkPlace& place) {
    Kernel k;
    if (!place.ok) return k;
    EXPECT_EQ(DescriptorPath(place.folder.get()), place.folder.real);
    k.exists = place.exists;
    k.creatable = !place.exists;
    k.real = place.real;
    k.ino = place.exists ? place.st.stx_ino : 0;
    return k;
  }

  static void ExpectSame(const Kernel& walk, const Kernel& kernel) {
    EXPECT_EQ(walk.exists, kernel.exists);
    EXPECT_EQ(walk.creatable, kernel.creatable);
    EXPECT_EQ(walk.real, kernel.real);
    EXPECT_EQ(walk.ino, kernel.ino);
  }

  // The names of a mapped path as the kernel sees them: each name as
  // written where it exists, else its first case variant in byte order.
  std::string KernelSpelling(const std::vector<std::string>& names) const {
    std::string path = root_;
    for (const std::string& name : names) {
      struct stat st {};
      std::string chosen = name;
      if (::lstat((path + "/" + name).c_str(), &st) != 0) {
        if (DIR* dir = ::opendir(path.c_str())) {
          std::string best;
          while (const dirent* e = ::readdir(dir)) {
            const std::string entry = e->d_name;
            if (entry != "." && entry != ".." && ::strcasecmp(entry.c_str(), name.c_str()) == 0 &&
                (best.empty() || entry < best)) {
              best = entry;
            }
          }
          ::closedir(dir);
          if (!best.empty()) chosen = best;
        }
      }
      path += "/" + chosen;
    }
    return path;
  }

  std::unique_ptr<TestFolder> folder_;
  std::string root_;
  std::vector<Entry> entries_;
  std::vector<std::string> links_;
};

std::string Text(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : "/") + name;
  return text;
}

TEST_F(HostWalkOracle, TextWalksAsTheKernelResolves) {
  for (unsigned seed = 1; seed <= 40; ++seed) {
    Fresh();
    Grow(seed);
    std::mt19937 rng(seed * 7919);
    for (int probe = 0; probe < 150; ++probe) {
      // From a folder of the tree (the root too), by a relative text, or
      // from anywhere by an absolute one.
      std::string from;
      for (const Entry& e : entries_) {
        if (e.kind == 0 && rng() % 3 == 0) from = e.path;
      }
      std::string text = Text(Names(rng, true));
      if (rng() % 4 == 0) text = Host(from) + "/" + text;
      SCOPED_TRACE("seed " + std::to_string(seed) + " from '" + from + "' text " + text);
      auto fd = std::make_shared<UniqueFd>(::open(Host(from).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
      ASSERT_GE(fd->get(), 0);
      const WalkFolder folder{fd, DescriptorPath(fd->get())};
      HostWalk walk;
      ExpectSame(FromWalk(walk.Text(folder, text)), Resolve(fd->get(), text));
    }
  }
}

// The names of a path (no "." or ".."), matched without regard to letter
// case, walked from the tree's folder: what the kernel finds at the same
// names spelt as the host has them.
TEST_F(HostWalkOracle, NamesWalkAsTheKernelResolvesTheirSpelling) {
  for (unsigned seed = 1; seed <= 40; ++seed) {
    Fresh();
    Grow(seed);
    std::mt19937 rng(seed * 104729);
    auto fd = std::make_shared<UniqueFd>(::open(root_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    const WalkFolder root{fd, DescriptorPath(fd->get())};
    for (int probe = 0; probe < 150; ++probe) {
      const std::vector<std::string> names = Names(rng, false);
      SCOPED_TRACE("seed " + std::to_string(seed) + " names " + Text(names));
      const std::string spelt = KernelSpelling(names);
      HostWalk walk;
      const NamesWalk w = WalkNames(root, names, 0, walk, NamesPolicy{});
      Kernel got;
      const bool last = w.index + 1 == names.size();
      if (w.end == NamesWalk::End::kLast && w.link) {
        got = FromWalk(w.place);
      } else if (w.end == NamesWalk::End::kLast) {
        got.exists = true;
        got.real = JoinHost(w.folder.real, w.found);
        got.ino = w.st.stx_ino;
      } else if (w.end == NamesWalk::End::kMissing && last && w.error == ENOENT) {
        got.creatable = true;
        got.real = JoinHost(w.folder.real, names[w.index]);
      }
      EXPECT_EQ(DescriptorPath(w.folder.get()), w.folder.real);
      ExpectSame(got, Resolve(AT_FDCWD, spelt));
    }
  }
}

// An administered walk follows only links of root and the server's own
// account: where it arrives, no link of another account was on the way
// (the kernel finds the same with those links taken away), and where it
// stops, the link it names is another account's.
TEST_F(HostWalkOracle, AnAdministeredWalkStopsAtAnotherAccountsLink) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give links to another account";
  for (unsigned seed = 1; seed <= 40; ++seed) {
    Fresh();
    Grow(seed);
    std::mt19937 rng(seed * 15485863);
    std::vector<std::string> foreign;
    for (const std::string& link : links_) {
      if (rng() % 3 != 0) continue;
      ASSERT_EQ(::lchown(Host(link).c_str(), 65534, 65534), 0);
      foreign.push_back(link);
    }
    std::vector<std::string> texts;
    std::vector<WalkPlace> walked;
    std::vector<RefusedLink> refused;
    std::vector<Kernel> withAll;
    for (int probe = 0; probe < 150; ++probe) {
      texts.push_back(Host(Text(Names(rng, true))));
      HostWalk walk(true);
      walked.push_back(walk.Text(HostWalk::Root(), texts.back()));
      refused.push_back(walk.TakeRefused());
      // The reach folders' question, which opens a way without links in
      // one call: the same answer.
      WalkPlace folder;
      RefusedLink folderRefused;
      const bool isFolder = walked.back().ok && walked.back().exists && S_ISDIR(walked.back().st.stx_mode);
      EXPECT_EQ(AdministeredFolder(texts.back(), folder, folderRefused), isFolder) << texts.back();
      EXPECT_EQ(folderRefused.hostPath, refused.back().hostPath) << texts.back();
      if (isFolder) {
        EXPECT_EQ(folder.real, walked.back().real) << texts.back();
      }
      withAll.push_back(Resolve(AT_FDCWD, texts.back()));
    }
    // The foreign links taken away.
    const std::string held = folder_->File("held");
    ASSERT_EQ(::mkdir(held.c_str(), 0777), 0);
    for (std::size_t i = foreign.size(); i-- > 0;) {
      ASSERT_EQ(::rename(Host(foreign[i]).c_str(), (held + "/" + std::to_string(i)).c_str()), 0);
    }
    for (std::size_t i = 0; i < texts.size(); ++i) {
      SCOPED_TRACE("seed " + std::to_string(seed) + " text " + texts[i]);
      if (!refused[i].hostPath.empty()) {
        EXPECT_FALSE(walked[i].ok);
        EXPECT_EQ(refused[i].owner, 65534u);
        continue;
      }
      ExpectSame(FromWalk(walked[i]), withAll[i]);
      ExpectSame(FromWalk(walked[i]), Resolve(AT_FDCWD, texts[i]));
    }
  }
}

// A folder on the way renamed or exchanged while a walk goes: before each
// step in turn (a name, a ".." of a link's text), the folder that holds
// the links, or its parent, is moved to a shallower place, where the same
// links lead higher up: "p" to a file the walk never judged, "we" out of
// the tree. Wherever the walk arrives, the folder it holds is the one its
// path names; where no such folder is there any more, nothing is.
TEST(HostWalkMoves, AFolderMovedOnTheWayLeavesThePlaceJudgedOrNothing) {
  enum class Move { kExchange, kRename };
  enum class Way { kNames, kText, kLeaf };
  struct Row {
    const char* name;
    bool parent;  // c moves, not a
    Move move;
    Way way;
    std::vector<std::string> names;
  };
  const std::vector<std::string> toP = {"rw", "b", "c", "a", "p"};
  const std::vector<std::string> belowWe = {"rw", "b", "c", "a", "we", "x"};
  const std::vector<std::string> toWe = {"rw", "b", "c", "a", "we"};
  const Row rows[] = {
      {"names to p, exchanged", false, Move::kExchange, Way::kNames, toP},
      {"names to p, renamed", false, Move::kRename, Way::kNames, toP},
      {"names below we, exchanged", false, Move::kExchange, Way::kNames, belowWe},
      {"names below we, renamed", false, Move::kRename, Way::kNames, belowWe},
      {"text to p, exchanged", false, Move::kExchange, Way::kText, toP},
      {"text below we, renamed", false, Move::kRename, Way::kText, belowWe},
      {"we as a leaf, exchanged", false, Move::kExchange, Way::kLeaf, toWe},
      {"we as a leaf, renamed", false, Move::kRename, Way::kLeaf, toWe},
      // The parent moves after the first ".." has left the links' folder.
      {"names to p, parent exchanged", true, Move::kExchange, Way::kNames, toP},
      {"names below we, parent renamed", true, Move::kRename, Way::kNames, belowWe},
      {"text to p, parent renamed", true, Move::kRename, Way::kText, toP},
      {"we as a leaf, parent exchanged", true, Move::kExchange, Way::kLeaf, toWe},
  };
  for (const Row& row : rows) {
    for (int at = 1;; ++at) {
      SCOPED_TRACE(std::string(row.name) + ", moved before step " + std::to_string(at));
      TestFolder folder;
      ASSERT_FALSE(folder.path().empty());
      const std::string top = DescriptorPath(UniqueFd(::open(folder.path().c_str(), O_PATH | O_CLOEXEC)).get());
      const std::string t = top + "/t";
      const std::string deep = t + (row.parent ? "/rw/b/c" : "/rw/b/c/a");
      const std::string shallow = t + (row.parent ? "/c" : "/rw/a");
      for (const std::string& made : {t, t + "/rw", t + "/rw/b", t + "/rw/b/c", t + "/rw/b/c/a", t + "/private"}) {
        ASSERT_EQ(::mkdir(made.c_str(), 0777), 0) << made;
      }
      std::ofstream(t + "/private/secret.txt") << "decoy";
      const auto links = [](const std::string& in) {
        ASSERT_EQ(::symlink("../../private/secret.txt", (in + "/p").c_str()), 0);
        ASSERT_EQ(::symlink("../../../..", (in + "/we").c_str()), 0);
      };
      links(t + "/rw/b/c/a");
      if (row.move == Move::kExchange) {
        ASSERT_EQ(::mkdir(shallow.c_str(), 0777), 0);
        if (row.parent) {
          ASSERT_EQ(::mkdir((shallow + "/a").c_str(), 0777), 0);
        }
        links(row.parent ? shallow + "/a" : shallow);
      }
      int steps = 0;
      bool moved = false;
      SetBeforeStepForTesting([&] {
        if (++steps != at) return;
        moved = true;
        if (row.move == Move::kExchange) {
          ASSERT_EQ(::renameat2(AT_FDCWD, deep.c_str(), AT_FDCWD, shallow.c_str(), RENAME_EXCHANGE), 0);
        } else {
          ASSERT_EQ(::rename(deep.c_str(), shallow.c_str()), 0);
        }
      });
      auto fd = std::make_shared<UniqueFd>(::open(t.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
      const WalkFolder from{fd, t};
      HostWalk walk;
      WalkPlace place;
      if (row.way == Way::kText) {
        place = walk.Text(from, Text(row.names));
      } else {
        const NamesWalk w = WalkNames(from, row.names, 0, walk, NamesPolicy{});
        if (w.end == NamesWalk::End::kLast && w.link) {
          place = w.place;
        } else if (w.end == NamesWalk::End::kMissing && w.index + 1 == row.names.size() && w.error == ENOENT) {
          place = WalkPlace{true, false, w.folder, row.names.back(), JoinHost(w.folder.real, row.names.back()), {}};
        }
        if (place.ok && row.way == Way::kLeaf) {
          EXPECT_EQ(place.real, t);
          if (!HostWalk::AsLeaf(place)) place = {};
        }
      }
      SetBeforeStepForTesting(nullptr);
      if (place.ok) {
        EXPECT_EQ(DescriptorPath(place.folder.get()), place.folder.real);
        EXPECT_EQ(place.real, place.leaf.empty() ? place.folder.real : JoinHost(place.folder.real, place.leaf));
        EXPECT_NE(place.real, t + "/private/secret.txt");
        EXPECT_TRUE(place.real.starts_with(row.way == Way::kLeaf ? top : t)) << place.real;
      }
      if (!moved) break;
    }
  }
}

}  // namespace
}  // namespace plat::internal
