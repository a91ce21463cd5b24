// The library as a monitoring host and an installer meet it: loaded with
// dlopen, called through its exported entries only.
#include "perfcount/velto_perf_count.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <new>

#include <cstring>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "platform/shared_memory.h"
#include "platform/test_folder.h"
#include "server/runtime/perf_count_block.h"

namespace {

using namespace std::string_literals;

// Builds the number from the highest byte down, so it reads little-endian data at any alignment:
// 08 04 00 00 gives 4, then 4 * 256 + 8 = 1032.
std::uint32_t U32At(const std::uint8_t* bytes, std::size_t offset) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | bytes[offset + i];
  return v;
}

// Perflib as a system with a few texts registered before us has it.
const std::string kBaseNames = "1\0" "1847\0" "2\0System\0" "1846\0Spooler\0\0"s;
// The literals are split where digits follow a NUL, since "\01847" would be read as the escape \01
// and the text 847.
const std::string kBaseHelp = "3\0System help\0" "1847\0Spooler help\0\0"s;

// Gives each test its own registry file and runtime folder through the environment, a seeded
// Perflib and the loaded library. The test binary and the library hold separate copies of the
// registry code, so they see each other's changes through the registry file and not through shared
// variables.
class PerfCountLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(folder_.path().empty());
    // Both variables must be set before SeedPerflib, which writes to the registry they select, and
    // before an entry is called.
    setenv("VELTO_REGISTRY", folder_.File("registry.dat").c_str(), 1);
    setenv("VELTO_RUNTIME_DIR", folder_.File("run").c_str(), 1);
    SeedPerflib(1846, 1847);
    // RTLD_NOW makes an unresolved symbol fail here and not in the middle of a test; RTLD_LOCAL
    // keeps the library's symbols out of the global lookup that the export test uses.
    library_ = dlopen(VELTO_PERF_COUNT_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library_, nullptr) << dlerror();
    open_ = Entry<decltype(&OpenVeltoPerfData)>("OpenVeltoPerfData");
    collect_ = Entry<decltype(&CollectVeltoPerfData)>("CollectVeltoPerfData");
    close_ = Entry<decltype(&CloseVeltoPerfData)>("CloseVeltoPerfData");
    install_ = Entry<decltype(&InstallCounters)>("InstallCounters");
    uninstall_ = Entry<decltype(&UninstallCounters)>("UninstallCounters");
  }
  void TearDown() override {
    if (cutter_ >= 0) close(cutter_);
    if (library_ != nullptr) dlclose(library_);
    unsetenv("VELTO_REGISTRY");
    unsetenv("VELTO_RUNTIME_DIR");
  }

  // F comes from the header's declaration through decltype, so the pointer has the declared
  // signature. The check is an EXPECT because an ASSERT cannot return from a function that yields
  // a value.
  template <typename F>
  F Entry(const char* name) {
    auto entry = reinterpret_cast<F>(dlsym(library_, name));
    EXPECT_NE(entry, nullptr) << name;
    return entry;
  }

  // Writes the base texts anew each time, so a test can call it again to start over with other
  // last indexes.
  void SeedPerflib(std::uint32_t lastCounter, std::uint32_t lastHelp) {
    plat::HKEY key = 0;
    ASSERT_EQ(plat::RegCreateKeyEx(plat::HKEY_LOCAL_MACHINE, kPerflib, plat::KEY_ALL_ACCESS, &key, nullptr), 0);
    SetDword(key, "Last Counter", lastCounter);
    SetDword(key, "Last Help", lastHelp);
    plat::RegCloseKey(key);
    ASSERT_EQ(plat::RegCreateKeyEx(plat::HKEY_LOCAL_MACHINE, kLanguage, plat::KEY_ALL_ACCESS, &key, nullptr), 0);
    SetMulti(key, "Counter", kBaseNames);
    SetMulti(key, "Help", kBaseHelp);
    plat::RegCloseKey(key);
  }
  static void SetDword(plat::HKEY key, const char* name, std::uint32_t v) {
    ASSERT_EQ(plat::RegSetValueEx(key, name, plat::REG_DWORD, reinterpret_cast<std::uint8_t*>(&v), 4), 0);
  }
  static void SetMulti(plat::HKEY key, const char* name, const std::string& v) {
    ASSERT_EQ(plat::RegSetValueEx(key, name, plat::REG_MULTI_SZ, reinterpret_cast<const std::uint8_t*>(v.data()),
                                  static_cast<plat::DWORD>(v.size())),
              0);
  }
  // A value as bytes ("<missing>" when absent); DWORDs as their number.
  static std::string Value(const char* keyPath, const char* name) {
    plat::HKEY key = 0;
    if (plat::RegOpenKeyEx(plat::HKEY_LOCAL_MACHINE, keyPath, plat::KEY_READ, &key) != 0) return "<missing>";
    std::uint8_t data[8192];
    plat::DWORD size = sizeof data, type = 0;
    // size goes in as the room in data and comes back as the value's length. A failed query is
    // reported like an absent value.
    const plat::LONG rc = plat::RegQueryValueEx(key, name, &type, data, &size);
    plat::RegCloseKey(key);
    if (rc != 0) return "<missing>";
    if (type == plat::REG_DWORD) return std::to_string(U32At(data, 0));
    return std::string(reinterpret_cast<char*>(data), size);
  }

  // One collection into a buffer of size bytes.
  struct Collected {
    std::uint32_t result, bytes, objects;
    std::size_t moved;
    std::vector<std::uint8_t> data;
  };
  // The fill byte 0xee and the object count 77 are values no expected result has, so an output the
  // library left unwritten shows up as a mismatch.
  Collected Collect(const char16_t* name, std::size_t size = 2048) {
    std::vector<std::uint8_t> buffer(size, 0xee);
    void* at = buffer.data();
    Collected c{0, static_cast<std::uint32_t>(size), 77, 0, {}};
    c.result = collect_(name, &at, &c.bytes, &c.objects);
    c.moved = static_cast<std::uint8_t*>(at) - buffer.data();
    // Keeps just the bytes reported as written. After a refused collection data is empty, so check
    // bytes before reading figures from it.
    buffer.resize(c.bytes);
    c.data = buffer;
    return c;
  }

  // The server's block with 5 current sessions, collected once by the
  // opened library, and cutter_, with which the test, as the block's
  // owner, can cut it.
  void ServeBlockToCut() {
    // Opening fails while the counters are not registered, so the install comes first.
    ASSERT_EQ(install_(), 0);
    const std::string name = PerfBlockName(folder_.File("run"));
    // 68 bytes are the block's 17 slots of 4 bytes. Slot 2 holds the current sessions, which a
    // collection shows as the third counter, at 948 + 8.
    block_ = plat::SharedMemory::CreateFileMapping(name, 68);
    ASSERT_TRUE(block_);
    static_cast<std::uint32_t*>(block_->data())[2] = 5;
    ASSERT_EQ(open_(nullptr), 0u);
    // This collection makes the library map the block at full size, so that the later cuts hit an
    // existing mapping.
    ASSERT_EQ(U32At(Collect(nullptr).data.data(), 948 + 8), 5u);
    // A second descriptor on the same shared memory object: truncating through it changes the
    // object under the mappings of both the test and the library.
    cutter_ = shm_open(("/" + name).c_str(), O_RDWR, 0);
    ASSERT_GE(cutter_, 0);
  }

  static constexpr char kPerflib[] = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Perflib";
  static constexpr char kLanguage[] = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Perflib\\009";
  static constexpr char kPerformance[] = "SYSTEM\\CurrentControlSet\\Services\\Velto-Counters\\Performance";

  plat::TestFolder folder_;
  void* library_ = nullptr;
  decltype(&OpenVeltoPerfData) open_ = nullptr;
  decltype(&CollectVeltoPerfData) collect_ = nullptr;
  decltype(&CloseVeltoPerfData) close_ = nullptr;
  decltype(&InstallCounters) install_ = nullptr;
  decltype(&UninstallCounters) uninstall_ = nullptr;
  // Declared after folder_, so it is destroyed first.
  std::unique_ptr<plat::SharedMemory> block_;
  int cutter_ = -1;
};

TEST_F(PerfCountLibraryTest, InstallRegistersTheTextsAndUninstallRestoresThem) {
  ASSERT_EQ(install_(), 0);
  // The first free index is two above the seeded one: 1846 + 2 = 1848 for the names, and 44 more
  // for the last entry gives 1892. The help texts run from 1849 to 1893 in the same way.
  EXPECT_EQ(Value(kPerflib, "Last Counter"), "1892");
  EXPECT_EQ(Value(kPerflib, "Last Help"), "1893");
  const std::string names = Value(kLanguage, "Counter");
  const std::string help = Value(kLanguage, "Help");
  // All of the old value but its last byte must stand unchanged; that byte is the closing NUL,
  // whose place the first new pair takes.
  EXPECT_EQ(names.substr(0, kBaseNames.size() - 1), kBaseNames.substr(0, kBaseNames.size() - 1));
  for (const std::string& pair :
       {"\0" "1848\0Velto FTP Server\0" "1850\0Total Connections\0"s,
        "\0" "1890\0Current Sockets\0" "1892\0Dummy Entry\0\0"s}) {
    EXPECT_NE(names.find(pair), std::string::npos);
  }
  EXPECT_NE(help.find("\0" "1849\0Velto server daemon performance data\0" "1851\0Total number of connections since the server was started\0"s),
            std::string::npos);
  EXPECT_NE(help.find("\0" "1893\0This entry should be invisible, intended to work around a Windows bug\0\0"s),
            std::string::npos);
  const struct {
    const char* name;
    std::string value;
  } performance[] = {
      {"Library", std::string(VELTO_PERF_COUNT_LIBRARY) + "\0"s},
      {"Open", "OpenVeltoPerfData\0"s},
      {"Collect", "CollectVeltoPerfData\0"s},
      {"Close", "CloseVeltoPerfData\0"s},
      {"First Counter", "1848"},
      {"First Help", "1849"},
      {"Last Counter", "1892"},
      {"Last Help", "1893"},
  };
  // The text values are stored with their ending NUL, which is why the expected strings carry one;
  // the indexes are DWORDs, compared as decimal text.
  for (const auto& p : performance) EXPECT_EQ(Value(kPerformance, p.name), p.value) << p.name;

  ASSERT_EQ(uninstall_(), 0);
  EXPECT_EQ(Value(kPerflib, "Last Counter"), "1846");
  EXPECT_EQ(Value(kPerflib, "Last Help"), "1847");
  EXPECT_EQ(Value(kLanguage, "Counter"), kBaseNames);
  EXPECT_EQ(Value(kLanguage, "Help"), kBaseHelp);
  plat::HKEY gone = 0;
  // The service's whole key must be gone, not just its Performance subkey.
  EXPECT_EQ(plat::RegOpenKeyEx(plat::HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\Velto-Counters",
                               plat::KEY_READ, &gone),
            plat::ERROR_FILE_NOT_FOUND);
}

TEST_F(PerfCountLibraryTest, InstallAndUninstallRefuseWhatTheyCannotDoCleanly) {
  SeedPerflib(999, 1847);
  EXPECT_EQ(install_(), 13) << "a Perflib below 1000 is no system to register in";
  EXPECT_EQ(Value(kLanguage, "Counter"), kBaseNames);
  EXPECT_EQ(Value(kPerformance, "Library"), "<missing>");
  EXPECT_EQ(uninstall_(), plat::ERROR_FILE_NOT_FOUND) << "nothing installed";

  SeedPerflib(1846, 1847);
  ASSERT_EQ(install_(), 0);
  const std::string names = Value(kLanguage, "Counter");
  // Indexes that no install of ours could have written.
  const struct {
    const char* value;
    std::uint32_t set;
  } bad[] = {{"First Counter", 1892}, {"First Help", 0}, {"Last Help", 1895}, {"Last Counter", 1990}};
  // A valid install has last = first + 44 for both kinds, and each row breaks that: a Last Help of
  // 1895 lies 46 above 1849. One value is spoiled at a time and put back, so the refusal can be
  // tied to it.
  for (const auto& b : bad) {
    plat::HKEY key = 0;
    ASSERT_EQ(plat::RegOpenKeyEx(plat::HKEY_LOCAL_MACHINE, kPerformance, plat::KEY_ALL_ACCESS, &key), 0);
    const std::string saved = Value(kPerformance, b.value);
    SetDword(key, b.value, b.set);
    EXPECT_EQ(uninstall_(), 13) << b.value;
    // Unchanged names show that the indexes are checked before any text is removed.
    EXPECT_EQ(Value(kLanguage, "Counter"), names) << b.value;
    SetDword(key, b.value, static_cast<std::uint32_t>(std::stoul(saved)));
    plat::RegCloseKey(key);
  }
  // Someone registered after us: our texts go, Perflib keeps its indexes.
  plat::HKEY perflib = 0;
  ASSERT_EQ(plat::RegOpenKeyEx(plat::HKEY_LOCAL_MACHINE, kPerflib, plat::KEY_ALL_ACCESS, &perflib), 0);
  // 1900 lies above our 1892, so the range below it is no longer ours to give back. Lowering the
  // index to 1846 would let a later install reuse numbers already taken.
  SetDword(perflib, "Last Counter", 1900);
  SetDword(perflib, "Last Help", 1901);
  plat::RegCloseKey(perflib);
  ASSERT_EQ(uninstall_(), 0);
  EXPECT_EQ(Value(kPerflib, "Last Counter"), "1900");
  EXPECT_EQ(Value(kLanguage, "Counter"), kBaseNames);
}

TEST_F(PerfCountLibraryTest, CollectsTheBlockForEveryNameThatAsksForIt) {
  ASSERT_EQ(install_(), 0);
  auto block = plat::SharedMemory::CreateFileMapping(PerfBlockName(folder_.File("run")), 68);
  ASSERT_TRUE(block);
  auto* slots = static_cast<std::uint32_t*>(block->data());
  // Each slot gets a value of its own, 100 to 116, so a counter filled from the wrong slot shows.
  for (std::uint32_t i = 0; i < 17; ++i) slots[i] = 100 + i;
  ASSERT_EQ(open_(u"ignored"), 0u);

  // The words are matched without regard to case, and one matching index in a list is enough.
  // Indexes compare as numbers, so 01848 matches, while a number that would wrap round to 1848 in
  // 32 bits must not.
  const struct {
    const char16_t* name;
    bool collects;
  } names[] = {
      {nullptr, true},          {u"", true},           {u"Global", true},
      {u"gLoBaL", true},        {u"1848", true},       {u"2 1848 5000", true},
      {u"  1848  ", true},      {u"  ", true},         {u"Costly", false},
      {u"foreign 1848", false}, {u"2 5000", false},    {u"1848x", false},
      {u"01848", true},         {u"Global2", false},   {u"4294969144", false},  // 1848 + 2^32
  };
  for (const auto& n : names) {
    const Collected c = Collect(n.name);
    SCOPED_TRACE(n.name == nullptr ? "(null)" : std::string(n.name, n.name + std::char_traits<char16_t>::length(n.name)));
    // A name that asks for nothing is a success with no bytes, not an error.
    EXPECT_EQ(c.result, 0u);
    EXPECT_EQ(c.bytes, n.collects ? 1032u : 0u);
    EXPECT_EQ(c.objects, n.collects ? 1u : 0u);
    EXPECT_EQ(c.moved, c.bytes);
  }
  const Collected c = Collect(u"Global");
  EXPECT_EQ(U32At(c.data.data(), 0), 1032u);
  EXPECT_EQ(U32At(c.data.data(), 12), 1848u) << "name index from the registry";
  // The 21 counters fill the last 84 bytes, 948 to 1031, so counter n stands at 948 + 4 * n.
  // Counter 10 is the sum of slots 6 and 7, here 213; the last counter, 20, is slot 14.
  EXPECT_EQ(U32At(c.data.data(), 948), 100u);
  EXPECT_EQ(U32At(c.data.data(), 948 + 4 * 10), 106u + 107u);
  EXPECT_EQ(U32At(c.data.data(), 948 + 4 * 20), 114u);
  close_();
}

TEST_F(PerfCountLibraryTest, BufferSizeServerDownAndRestart) {
  ASSERT_EQ(install_(), 0);
  // A collection opens by itself; no server yet: zeros.
  Collected c = Collect(nullptr, 1031);
  // One byte short of the 1032 needed; the next collection has exactly enough.
  EXPECT_EQ(c.result, 234u);
  EXPECT_EQ(c.bytes, 0u);
  EXPECT_EQ(c.moved, 0u);
  c = Collect(nullptr, 1032);
  ASSERT_EQ(c.result, 0u);
  ASSERT_EQ(c.bytes, 1032u);
  for (std::size_t at = 948; at < 1032; at += 4) EXPECT_EQ(U32At(c.data.data(), at), 0u) << at;

  auto block = plat::SharedMemory::CreateFileMapping(PerfBlockName(folder_.File("run")), 68);
  ASSERT_TRUE(block);
  static_cast<std::uint32_t*>(block->data())[2] = 5;
  EXPECT_EQ(U32At(Collect(nullptr).data.data(), 948 + 8), 5u) << "a server that came up is seen";
  // The server stops (zeroing its block) and a new one starts.
  std::memset(block->data(), 0, 68);
  block.reset();
  // The old block was zeroed before it went, so a library still holding that mapping shows zeros
  // too.
  EXPECT_EQ(U32At(Collect(nullptr).data.data(), 948 + 8), 0u);
  block = plat::SharedMemory::CreateFileMapping(PerfBlockName(folder_.File("run")), 68);
  ASSERT_TRUE(block);
  // The new block has the same name but is another object. A library that kept the old mapping
  // would go on showing 0 here, not 9.
  static_cast<std::uint32_t*>(block->data())[2] = 9;
  EXPECT_EQ(U32At(Collect(nullptr).data.data(), 948 + 8), 9u) << "the new server's block";
  EXPECT_EQ(close_(), 0u);
  EXPECT_EQ(close_(), 0u) << "one close too many";
  // The surplus close must not upset a later open.
  EXPECT_EQ(open_(nullptr), 0u);
  EXPECT_EQ(U32At(Collect(nullptr).data.data(), 948 + 8), 9u);
  close_();
}

// The block cut short after the library mapped it (by the server's account;
// nobody else may write it): no fault, the collection shows no server, and
// the block is read again once whole.
TEST_F(PerfCountLibraryTest, ABlockCutShortAfterItWasMappedShowsNoServer) {
  ASSERT_NO_FATAL_FAILURE(ServeBlockToCut());
  // At 0 no page is left behind the mapping and a read would fault. At 64 the page is still there
  // and slot 2 still reads 7, so nothing but a look at the block's size can tell that it was cut.
  for (off_t cut : {0, 64}) {
    SCOPED_TRACE(cut);
    ASSERT_EQ(ftruncate(cutter_, cut), 0);
    const Collected c = Collect(nullptr);
    EXPECT_EQ(c.result, 0u);
    ASSERT_EQ(c.bytes, 1032u);
    for (std::size_t at = 948; at < 1032; at += 4) EXPECT_EQ(U32At(c.data.data(), at), 0u) << at;
    ASSERT_EQ(ftruncate(cutter_, 68), 0);
    // Growing the block again fills the lost part with zeros, so the figure has to be written
    // anew.
    static_cast<std::uint32_t*>(block_->data())[2] = 7;
    EXPECT_EQ(U32At(Collect(nullptr).data.data(), 948 + 8), 7u) << "whole again";
  }
  close_();
}

// The block's owner cuts it and makes it whole again, thousands of times,
// while a host collects without pause: whatever moment a cut falls on, the
// host must not die of it (a read of a mapping past the block's end is a
// SIGBUS). The host is a child process, so that such a death shows here.
TEST_F(PerfCountLibraryTest, CutsOfTheBlockWhileItIsCollectedNeverKillTheHost) {
  ASSERT_NO_FATAL_FAILURE(ServeBlockToCut());
  // How many collections the host has made, for the test to see.
  auto* collections = static_cast<std::atomic<long>*>(
      mmap(nullptr, sizeof(std::atomic<long>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  // The mapping is shared because fork gives the child its own copy of ordinary memory, and its
  // count would then not reach the test.
  ASSERT_NE(collections, MAP_FAILED);
  new (collections) std::atomic<long>(0);
  const pid_t host = fork();
  ASSERT_GE(host, 0);
  if (host == 0) {
    static std::uint8_t buffer[2048];
    for (;;) {
      void* at = buffer;
      std::uint32_t bytes = sizeof buffer, objects = 0;
      // The child leaves with _exit, so it runs neither the test framework's teardown nor exit
      // handlers inherited from the parent. The exit codes 3 and 4 tell which check failed.
      if (collect_(nullptr, &at, &bytes, &objects) != 0 || bytes != 1032) _exit(3);
      const std::uint32_t current = U32At(buffer, 948 + 8);
      // 0 is right while the block is cut, and also between its growing back and the next write of
      // 5.
      if (current != 5 && current != 0) _exit(4);  // a figure the block never held
      ++*collections;
    }
  }
  while (collections->load() == 0) sched_yield();
  constexpr int kCuts = 20000;
  int status = 0;
  int cuts = 0;
  pid_t ended = 0;
  for (; cuts < kCuts && ended == 0; ++cuts) {
    // The write of 5 must wait until the block is whole, or the test itself would fault on the
    // missing page.
    ASSERT_EQ(ftruncate(cutter_, 0), 0);
    ASSERT_EQ(ftruncate(cutter_, 68), 0);
    static_cast<std::uint32_t*>(block_->data())[2] = 5;
    // With WNOHANG this gives 0 while the host is running and its pid once it has ended, which
    // stops the loop and leaves the reason in status.
    ended = waitpid(host, &status, WNOHANG);
  }
  const long collected = collections->load();
  // A host that ended by itself was already reaped in the loop, so it is killed and waited for
  // here just when it is still running.
  if (ended == 0) {
    kill(host, SIGKILL);
    waitpid(host, &status, 0);
  }
  munmap(collections, sizeof(std::atomic<long>));
  // Comes after the kill and the unmapping, since a failed ASSERT returns at once and would skip
  // them.
  ASSERT_EQ(ended, 0) << (WIFSIGNALED(status) ? "the host died of signal " + std::to_string(WTERMSIG(status))
                                              : "the host ended with " + std::to_string(WEXITSTATUS(status)))
                      << " after " << cuts << " cuts";
  EXPECT_GT(collected, 1000) << "too few collections during the cuts to tell";
  close_();
}

TEST_F(PerfCountLibraryTest, ABlockPlantedByAnotherAccountIsNotRead) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give the block to another account";
  ASSERT_EQ(install_(), 0);
  // The name taken before any server started, by an account that is
  // neither root nor the runtime folder's owner.
  const std::string shm = "/" + PerfBlockName(folder_.File("run"));
  // O_EXCL makes this fail if the name already exists, so the block read later is the one made
  // here.
  const int fd = shm_open(shm.c_str(), O_RDWR | O_CREAT | O_EXCL, 0644);
  ASSERT_GE(fd, 0);
  // The block has the full 68 bytes and a plausible figure in slot 2, so its owner is what sets it
  // apart from a server's.
  const std::uint32_t figures[17] = {0, 0, 9};
  ASSERT_EQ(write(fd, figures, sizeof figures), static_cast<ssize_t>(sizeof figures));
  ASSERT_EQ(fchown(fd, 65534, 65534), 0);
  close(fd);
  ASSERT_EQ(open_(nullptr), 0u);
  const Collected c = Collect(nullptr);
  EXPECT_EQ(c.result, 0u);
  EXPECT_EQ(U32At(c.data.data(), 948 + 8), 0u) << "the planted figures were read";
  close_();
  // A shared memory object outlives the process until its name is unlinked.
  shm_unlink(shm.c_str());
}

TEST_F(PerfCountLibraryTest, NotInstalledOpenFailsAndCollectSaysSo) {
  EXPECT_EQ(open_(nullptr), static_cast<std::uint32_t>(plat::ERROR_FILE_NOT_FOUND));
  const Collected c = Collect(u"Global");
  // Collect tries to open by itself, and its failure comes back as 1003 and not as the registry
  // error that open gives.
  EXPECT_EQ(c.result, 1003u);
  EXPECT_EQ(c.bytes, 0u);
  EXPECT_EQ(c.objects, 0u);
}

TEST_F(PerfCountLibraryTest, ExportsTheFiveEntriesOnly) {
  // The library's own copies of our code stay inside it (names as the
  // compiler gives them; the test binary holds the same functions).
  for (const char* inner : {"_ZN9perfcount11WriteSampleERKSt5arrayIhLm904EERK15RPerfCountBlockPh",
                            "_ZN4plat12RegOpenKeyExEjPKcjPj"}) {
    // Finding the name in the test binary first proves its spelling; with a misspelt name the null
    // from the library would prove nothing.
    EXPECT_NE(dlsym(RTLD_DEFAULT, inner), nullptr) << "the name is right: " << inner;
    EXPECT_EQ(dlsym(library_, inner), nullptr) << inner;
  }
}

}  // namespace
