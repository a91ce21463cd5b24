// Test support for the listing tests: a fixed calendar clock in UTC, and a
// session context over a temporary folder mapped as drive C: through its
// own drive table, with a small link table. The folder reader gives the
// folder's links first (with the link status), then the real entries.
//
// Used by tests only; one per test fixture.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <ctime>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/drive_table.h"
#include "platform/test_folder.h"
#include "server/filesystem/dir_list.h"
#include "server/filesystem/listing_cache.h"
#include "server/filesystem/listing_clock.h"
#include "server/filesystem/listing_context.h"
#include "server/filesystem/path_text.h"
#include "server/filesystem/platform_files.h"
#include "server/runtime/wildcard_match.h"

namespace listing_test {

// 2024-03-05 12:00:00 UTC.
inline constexpr std::int64_t kNow = 1709640000;

class FixedClock : public ListingClock {
 public:
  std::int64_t Now() override { return now; }
  bool LocalTime(std::int64_t time, std::tm& local) override {
    std::time_t value = static_cast<std::time_t>(time);
    return gmtime_r(&value, &local) != nullptr;
  }
  std::int64_t now = kNow;
};

// Virtual /C:/a/b <-> real C:\a\b; relative paths against /C:.
inline RPathPair PairOfVirtual(std::string virt) {
  if (virt.empty() || virt[0] != '/') virt = "/C:/" + virt;
  while (virt.size() > 1 && virt.back() == '/') virt.pop_back();
  std::string real = virt.substr(1);
  SlashesToBackslashes(real);
  if (real.size() == 2 && real[1] == ':') real += '\\';
  return RPathPair{real, virt};
}

inline RPathPair PairOfReal(std::string real) {
  std::string virt = "/" + real;
  for (char& c : virt) {
    if (c == '\\') c = '/';
  }
  while (virt.size() > 1 && virt.back() == '/') virt.pop_back();
  return RPathPair{real, virt};
}

struct Link {
  std::string folder;  // real, lower case
  std::string name;
  std::string destination;
};

class Reader : public RListingFolderReader {
 public:
  Reader(const std::vector<Link>& links, bool hideHidden) : links_(links), hideHidden_(hideHidden) {}
  void SetDirectory(const RPathPair& pair) override {
    list_.SetPattern(pair.real);
    nextLink_ = 0;
  }
  bool ReadNext(char* name, std::size_t size, RStatStruc* status) override {
    std::string folder = plat::FoldCase(list_.folder());
    std::string pattern = list_.pattern().substr(list_.pattern().rfind('\\') + 1);
    while (nextLink_ < links_.size()) {
      const Link& link = links_[nextLink_++];
      if (link.folder != folder || !WildcardMatch(link.name, pattern)) continue;
      std::snprintf(name, size, "%s", link.name.c_str());
      if (status != nullptr) {
        *status = RStatStruc();
        status->mode = 0x1000;
      }
      return true;
    }
    bool hidden = false;
    while (list_.NextStat(name, size, hidden, status)) {
      if (!(hideHidden_ && hidden)) return true;
    }
    return false;
  }
  bool JudgedElsewhere() const override { return list_.judgedElsewhere(); }

 private:
  const std::vector<Link>& links_;
  bool hideHidden_;
  RDirList list_;
  std::size_t nextLink_ = 0;
};

class Context : public RListingContext {
 public:
  // The real path with a link among its folders replaced by the link's
  // destination, as the session's resolver walks links; the virtual path
  // stays as the client gave it.
  RPathPair FollowLinks(RPathPair pair) const {
    for (int round = 0; round < 16; ++round) {
      std::string lower = plat::FoldCase(pair.real);
      bool replaced = false;
      for (const Link& link : links) {
        std::string prefix = link.folder + (link.folder.ends_with('\\') ? "" : "\\") + plat::FoldCase(link.name);
        if (lower.starts_with(prefix) && (lower.size() == prefix.size() || lower[prefix.size()] == '\\')) {
          pair.real = link.destination + pair.real.substr(prefix.size());
          replaced = true;
          break;
        }
      }
      if (!replaced) break;
    }
    return pair;
  }

  int DomainId() const override { return domain; }
  bool LockedInHome() const override { return false; }
  const RPathPair& Root() const override { return root_; }
  RPathPair Resolve(std::string_view path) override { return FollowLinks(PairOfVirtual(std::string(path))); }
  RPathPair ResolveWithBase(std::string_view path, std::string_view base, bool) override {
    if (IsAbsolutePath(path)) return FollowLinks(PairOfReal(std::string(path)));
    std::string baseVirtual(base);
    if (IsAbsolutePath(base)) baseVirtual = PairOfReal(baseVirtual).virt;
    return FollowLinks(PairOfVirtual(baseVirtual + "/" + std::string(path)));
  }
  bool LookupLink(std::string_view realFolder, std::string_view name, std::string& destination) override {
    for (const Link& link : links) {
      if (link.folder == plat::FoldCase(realFolder) && link.name == name) {
        destination = link.destination;
        return true;
      }
    }
    return false;
  }
  std::unique_ptr<RListingFolderReader> NewFolderReader(const RListingReaderArgs& args) override {
    ++readersOpened;
    if (onNewReader) onNewReader();
    return std::make_unique<Reader>(links, args.hideHidden);
  }

  int domain = 1;
  std::vector<Link> links;
  int readersOpened = 0;
  std::function<void()> onNewReader;

 private:
  RPathPair root_{"C:\\", "/C:"};
};

// A temporary folder as drive C:, the fixed clock, and a fresh cache.
class ListingFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(folder_.path().empty());
    plat::SetDriveTable(plat::DriveTable::Parse("C=" + folder_.path()));
    SetSystemFiles(&files_);
    SetListingClockForTesting(&clock_);
  }
  void TearDown() override {
    ShutdownListingCache();
    SetListingClockForTesting(nullptr);
    SetSystemFiles(nullptr);
    plat::SetDriveTable(plat::DriveTable::Parse("C=/"));
  }

  void MakeFolder(const std::string& name) { ::mkdir(folder_.File(name).c_str(), 0755); }
  // A file of size bytes written at the calendar time written.
  void MakeFile(const std::string& name, std::size_t size = 0, std::int64_t written = kNow - 3600) {
    std::ofstream(folder_.File(name)) << std::string(size, 'x');
    SetTime(name, written);
  }
  void SetTime(const std::string& name, std::int64_t written) {
    struct timeval times[2] = {{static_cast<time_t>(written), 0}, {static_cast<time_t>(written), 0}};
    ::utimes(folder_.File(name).c_str(), times);
  }

  plat::TestFolder folder_;
  PlatformFiles files_;
  FixedClock clock_;
  Context context_;
};

}  // namespace listing_test
