/*
 * Exercises the registry calls end to end against a real file, and then the file's text form
 * directly through ParseTree and SerializeTree. The fixture points the process-wide registry path
 * at a file in a test folder, and its helpers note the handles they open so that TearDown can
 * close them. Results are checked from two sides: through the calls themselves, and through the
 * raw bytes of the file, which must stay the same wherever a call fails. The failure hooks of
 * file_internal act on the next replace, so a test arms one directly before the write that is to
 * fail.
 */
#include "platform/registry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/registry_tree.h"
#include "platform/test_folder.h"
#include "platform/thread_seconds.h"

namespace plat {
namespace {

// Names four nested keys; each doubled backslash in the source is one separator in the path.
const char kDomains[] = "SOFTWARE\\Brindle\\Velto\\Domains";

// Holds the test's file and handles. The registry path, the environment variable and the handles
// belong to the process and not to the fixture object, which is why SetUp and TearDown both reset
// them.
class RegistryTest : public ::testing::Test {
 protected:
  // The variable is cleared first because it overrides the path given to SetRegistryFile; one
  // inherited from the shell would otherwise send the tests' writes to the file it names.
  void SetUp() override {
    ::unsetenv("VELTO_REGISTRY");
    // A fatal failure here returns before the path is set, and gtest then skips the test body but
    // still runs TearDown.
    ASSERT_FALSE(folder_.path().empty());
    SetRegistryFile(file_);
  }
  void TearDown() override {
    // Results are ignored because a test may have closed a handle itself. Handle numbers are never
    // reused, so a second close cannot hit somebody else's key.
    for (HKEY key : opened_) RegCloseKey(key);
    // With no file set, a later registry call outside this fixture fails with
    // ERROR_REGISTRY_IO_FAILED instead of writing into this test's folder.
    SetRegistryFile("");
    ::unsetenv("VELTO_REGISTRY");
  }

  // Uses EXPECT because the ASSERT macros return without a value and so do not compile in a
  // function that returns one. The test therefore goes on after a failed create, with whatever
  // handle the call left, 0 at first.
  HKEY Create(const char* path, REGSAM access = KEY_ALL_ACCESS) {
    HKEY key = 0;
    EXPECT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, path, access, &key, nullptr), ERROR_SUCCESS)
        << path;
    opened_.push_back(key);
    return key;
  }
  // Hands the error back unchecked, so that tests can also expect a refusal; a handle is noted for
  // TearDown on success alone.
  LONG Open(HKEY base, const char* path, REGSAM access, HKEY* key) {
    *key = 0;
    LONG rc = RegOpenKeyEx(base, path, access, key);
    if (rc == ERROR_SUCCESS) opened_.push_back(*key);
    return rc;
  }
  // Counts the terminating NUL that c_str() guarantees, as REG_SZ callers must: "1|0" is stored as
  // 4 bytes.
  static LONG SetString(HKEY key, const char* name, const std::string& text) {
    return RegSetValueEx(key, name, REG_SZ, reinterpret_cast<const std::uint8_t*>(text.c_str()),
                         static_cast<DWORD>(text.size() + 1));
  }
  // The value's text, or "<error N>".
  static std::string GetString(HKEY key, const char* name) {
    // Room for 2047 characters and the NUL; a longer value comes back as "<error 234>",
    // ERROR_MORE_DATA.
    char buf[2048];
    DWORD size = sizeof buf;
    DWORD type = REG_NONE;
    LONG rc = RegQueryValueEx(key, name, &type, reinterpret_cast<std::uint8_t*>(buf), &size);
    if (rc != ERROR_SUCCESS) return "<error " + std::to_string(rc) + ">";
    // The zero size must be tested before buf[size - 1], since size is unsigned and 0 - 1 would
    // wrap to a huge index.
    if (type != REG_SZ || size == 0 || buf[size - 1] != '\0') return "<not text>";
    return std::string(buf, size - 1);
  }
  // Collects names by raising the index until the call reports the end; any other error fails the
  // test but still returns the names found so far.
  static std::vector<std::string> ValueNames(HKEY key) {
    std::vector<std::string> names;
    // The bound stops an enumeration that never reports its end. A key with more than 1000 values
    // would be cut off here without a failure.
    for (DWORD i = 0; i < 1000; ++i) {
      char name[300];
      // Must be set afresh in each round, because the call overwrites it with the length of the
      // name it returned.
      DWORD size = sizeof name;
      LONG rc = RegEnumValue(key, i, name, &size, nullptr, nullptr, nullptr);
      if (rc != ERROR_SUCCESS) {
        EXPECT_EQ(rc, ERROR_NO_MORE_ITEMS);
        break;
      }
      names.emplace_back(name, size);
    }
    return names;
  }
  // Works like ValueNames for subkeys. The buffer of 300 holds the longest key name, 255
  // characters, with its NUL.
  static std::vector<std::string> SubkeyNames(HKEY key) {
    std::vector<std::string> names;
    for (DWORD i = 0; i < 1000; ++i) {
      char name[300];
      DWORD size = sizeof name;
      LONG rc = RegEnumKeyEx(key, i, name, &size);
      if (rc != ERROR_SUCCESS) {
        EXPECT_EQ(rc, ERROR_NO_MORE_ITEMS);
        break;
      }
      names.emplace_back(name, size);
    }
    return names;
  }
  // Reads in binary so that comparisons are byte for byte; a file that cannot be opened gives an
  // empty string.
  std::string FileText() const {
    std::ifstream f(file_, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  // Must stay declared before dir_ and file_: members are initialised in declaration order, and
  // both of those call into it.
  TestFolder folder_;
  const std::string dir_ = folder_.path();
  const std::string file_ = folder_.File("VeltoRegistry.dat");
  std::vector<HKEY> opened_;
};

TEST_F(RegistryTest, CreateOpenSetAndQuery) {
  DWORD disposition = 0;
  HKEY list = 0;
  std::string path = std::string(kDomains) + "\\DomainList";
  ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, path.c_str(), KEY_WRITE, &list, &disposition),
            ERROR_SUCCESS);
  opened_.push_back(list);
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
  ASSERT_EQ(SetString(list, "5", "1.2.3.4||21|Main|0"), ERROR_SUCCESS);

  HKEY again = 0;
  // The trailing backslash adds no component, so this reaches the key made above and reports it as
  // existing.
  ASSERT_EQ(
      RegCreateKeyEx(HKEY_LOCAL_MACHINE, (path + "\\").c_str(), KEY_READ, &again, &disposition),
      ERROR_SUCCESS);
  opened_.push_back(again);
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
  EXPECT_NE(again, list);  // handles are never reused

  HKEY read = 0;
  // Spelled in other cases in all five components, to show that the match ignores case along the
  // whole path and not just in the last name.
  ASSERT_EQ(
      Open(HKEY_LOCAL_MACHINE, "software\\BRINDLE\\velto\\domains\\domainlist", KEY_READ, &read),
      ERROR_SUCCESS);
  EXPECT_EQ(GetString(read, "5"), "1.2.3.4||21|Main|0");

  DWORD type = 0;
  DWORD size = 0;
  // With data null the size of 0 on entry does not count as too small; the call succeeds and fills
  // in type and size.
  EXPECT_EQ(RegQueryValueEx(read, "5", &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(size, 19u);  // the text with its NUL
  std::uint8_t small[4];
  // Four bytes cannot hold the 18 characters and their NUL, so size must come back as 19, which a
  // caller can use to allocate and retry.
  size = sizeof small;
  EXPECT_EQ(RegQueryValueEx(read, "5", &type, small, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 19u);
  EXPECT_EQ(GetString(read, "6"), "<error 2>");

  HKEY missing = 0;
  EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Brindle\\Velto\\Domains\\7", KEY_READ, &missing),
            ERROR_FILE_NOT_FOUND);
  HKEY self = 0;
  ASSERT_EQ(Open(read, "", KEY_READ, &self), ERROR_SUCCESS);
  EXPECT_EQ(GetString(self, "5"), "1.2.3.4||21|Main|0");
}

TEST_F(RegistryTest, NamesMatchWithoutCaseAndKeepTheirFirstSpelling) {
  HKEY key = Create("Test\\Users");
  ASSERT_EQ(SetString(key, "Password", "one"), ERROR_SUCCESS);
  // Matches the existing value, so the data is replaced while the name keeps its first spelling.
  ASSERT_EQ(SetString(key, "PASSWORD", "two"), ERROR_SUCCESS);
  EXPECT_EQ(ValueNames(key), std::vector<std::string>{"Password"});
  EXPECT_EQ(GetString(key, "password"), "two");
  Create("Test\\USERS\\Bob");
  // Passes through Users and Bob in other spellings; had either been matched by case, a second key
  // would show up beside it in the list below.
  Create("test\\users\\BOB\\x");
  EXPECT_EQ(SubkeyNames(key), std::vector<std::string>{"Bob"});
}

TEST_F(RegistryTest, EnumeratesValuesInCreationOrderAndKeysByName) {
  HKEY key = Create("Test");
  for (const char* name : {"b", "A", "c"}) {
    ASSERT_EQ(SetString(key, name, name), ERROR_SUCCESS);
    Create((std::string("Test\\") + name).c_str());
  }
  // Replaces the data of the first value created, which must not move it to the end of the order.
  ASSERT_EQ(SetString(key, "b", "changed"), ERROR_SUCCESS);  // keeps its place
  EXPECT_EQ(ValueNames(key), (std::vector<std::string>{"b", "A", "c"}));
  EXPECT_EQ(SubkeyNames(key), (std::vector<std::string>{"A", "b", "c"}));

  char name[8];
  std::uint8_t data[8];
  DWORD name_size = 1;  // no room for "b" and its NUL
  DWORD data_size = sizeof data;
  EXPECT_EQ(RegEnumValue(key, 0, name, &name_size, nullptr, data, &data_size), ERROR_MORE_DATA);
  name_size = sizeof name;
  // The name fits this time, so the error comes from the data alone: "changed" with its NUL needs
  // 8 bytes.
  data_size = 3;  // "changed" does not fit
  EXPECT_EQ(RegEnumValue(key, 0, name, &name_size, nullptr, data, &data_size), ERROR_MORE_DATA);
  EXPECT_EQ(data_size, 8u);
  name_size = sizeof name;
  data_size = sizeof data;
  DWORD type = 0;
  EXPECT_EQ(RegEnumValue(key, 2, name, &name_size, &type, data, &data_size), ERROR_SUCCESS);
  EXPECT_EQ(std::string(name, name_size), "c");
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(data_size, 2u);
  // The sizes still hold what the previous call wrote, 1 for the name and 2 for the data. Past the
  // last value the end is reported all the same, not ERROR_MORE_DATA.
  EXPECT_EQ(RegEnumValue(key, 3, name, &name_size, &type, data, &data_size), ERROR_NO_MORE_ITEMS);
  // The first subkey, "A", needs two characters with its NUL.
  name_size = 1;
  EXPECT_EQ(RegEnumKeyEx(key, 0, name, &name_size), ERROR_MORE_DATA);
}

// Value names are opaque and key names are single components: neither may
// nest a key, reach outside the tree or break the file.
TEST_F(RegistryTest, OddNamesRoundTripWithoutNesting) {
  // Each of these would do harm if written raw: "line\nK x" would start a key record of its own,
  // spaces would split the fields, and "%41" would read back as "A" if the percent sign were not
  // itself encoded. The empty string is the key's unnamed value.
  const std::vector<std::string> value_names = {
      "a\\b",      "..",       "..\\..\\x", "/etc/passwd", "%41", "with space", "tab\there",
      "line\nK x", "\xfc\xe9", "",          "V 1 2"};
  HKEY values = Create("Test\\Values");
  for (const std::string& name : value_names) {
    ASSERT_EQ(SetString(values, name.c_str(), "v:" + name), ERROR_SUCCESS) << name;
  }
  // Comparing the whole list checks the spelling, the count and the creation order at once.
  EXPECT_EQ(ValueNames(values), value_names);
  for (const std::string& name : value_names)
    EXPECT_EQ(GetString(values, name.c_str()), "v:" + name);
  EXPECT_TRUE(SubkeyNames(values).empty());

  // No name here holds a backslash, so each must become exactly one key; the slash and the dots
  // have no path meaning.
  const std::vector<std::string> key_names = {"..",     ".",    "/",   "a/b",    "%2F",
                                              "sp ace", "x\ty", "K y", "\r\nK z"};
  HKEY keys = Create("Test\\Keys");
  for (const std::string& name : key_names) {
    HKEY sub = 0;
    ASSERT_EQ(RegCreateKeyEx(keys, name.c_str(), KEY_ALL_ACCESS, &sub, nullptr), ERROR_SUCCESS)
        << name;
    opened_.push_back(sub);
    // Storing each key's own name in it lets the loop below notice two names that ended up in one
    // key.
    ASSERT_EQ(SetString(sub, "Name", name), ERROR_SUCCESS);
  }
  EXPECT_EQ(SubkeyNames(keys).size(), key_names.size());
  for (const std::string& name : key_names) {
    HKEY sub = 0;
    ASSERT_EQ(Open(keys, name.c_str(), KEY_READ, &sub), ERROR_SUCCESS) << name;
    EXPECT_EQ(GetString(sub, "Name"), name);
    EXPECT_TRUE(SubkeyNames(sub).empty()) << name;
  }
  // The root must hold "Test" alone: a ".." that climbed, or a line break that started a new key
  // record, could have put a key beside it.
  HKEY root = 0;
  ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, "", KEY_READ, &root), ERROR_SUCCESS);
  EXPECT_EQ(SubkeyNames(root), std::vector<std::string>{"Test"});

  // A key path, unlike a value name, splits at '\'.
  Create("Test\\Keys\\p\\q");
  HKEY p = 0;
  ASSERT_EQ(Open(keys, "P", KEY_READ, &p), ERROR_SUCCESS);
  EXPECT_EQ(SubkeyNames(p), std::vector<std::string>{"q"});
}

TEST_F(RegistryTest, RefusesMalformedKeyPaths) {
  // Pairs a path with the code expected for it. The two long names sit on either side of the
  // limit, 256 characters refused and 255 accepted, and one trailing backslash is allowed where a
  // leading or doubled one is not.
  struct Case {
    std::string path;
    LONG want;
  } cases[] = {
      {"\\Test", ERROR_BAD_PATHNAME},
      {"Test\\\\x", ERROR_BAD_PATHNAME},
      {"Test\\" + std::string(256, 'n'), ERROR_INVALID_PARAMETER},
      {"Test\\" + std::string(255, 'n'), ERROR_SUCCESS},
      {"Test\\x\\", ERROR_SUCCESS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    HKEY key = 0;
    LONG rc = RegCreateKeyEx(HKEY_LOCAL_MACHINE, c.path.c_str(), KEY_READ, &key, nullptr);
    EXPECT_EQ(rc, c.want);
    if (rc == ERROR_SUCCESS) opened_.push_back(key);
  }
  HKEY test = 0;
  ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, "Test", KEY_READ, &test), ERROR_SUCCESS);
  // The 255-character key and "x" are the two; a refused path that had been shortened or partly
  // created would add to them.
  EXPECT_EQ(SubkeyNames(test).size(), 2u);
}

// Deletes a key and everything below it from the leaves up, the way the
// server's tree deletion walks it.
LONG DeleteTree(HKEY base, const std::string& name) {
  HKEY key = 0;
  // Asks for no more than the walk needs: listing the subkeys and deleting.
  LONG rc = RegOpenKeyEx(base, name.c_str(), KEY_ENUMERATE_SUB_KEYS | DELETE, &key);
  if (rc != ERROR_SUCCESS) return rc;
  // Takes index 0 in every round, because deleting the first subkey moves the next one into its
  // place. The bound ends the loop should a delete report success without removing anything.
  for (int guard = 0; guard < 100; ++guard) {
    char sub[600];
    DWORD size = sizeof sub;
    rc = RegEnumKeyEx(key, 0, sub, &size);
    if (rc != ERROR_SUCCESS) break;
    rc = DeleteTree(key, sub);
    if (rc != ERROR_SUCCESS) break;
  }
  RegCloseKey(key);
  // ERROR_NO_MORE_ITEMS means the key has no subkeys left, which RegDeleteKey requires. Any other
  // error is passed up and the key stays. The delete goes through base, since a key is deleted by
  // its name below another handle.
  return rc == ERROR_NO_MORE_ITEMS ? RegDeleteKey(base, name.c_str()) : rc;
}

TEST_F(RegistryTest, DeletesValuesKeysAndTrees) {
  HKEY domains = Create(kDomains);
  HKEY settings = Create("SOFTWARE\\Brindle\\Velto\\Domains\\1\\UserSettings\\bob");
  Create("SOFTWARE\\Brindle\\Velto\\Domains\\1\\UserSettings\\ann");
  Create("SOFTWARE\\Brindle\\Velto\\Domains\\1\\UserList");
  HKEY other = Create("SOFTWARE\\Brindle\\Velto\\Domains\\2\\UserList");
  ASSERT_EQ(SetString(settings, "Password", "x"), ERROR_SUCCESS);
  ASSERT_EQ(SetString(other, "eve", "1|0"), ERROR_SUCCESS);

  EXPECT_EQ(RegDeleteValue(settings, "PASSWORD"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValue(settings, "Password"), ERROR_FILE_NOT_FOUND);

  // The handle has full access, so this refusal comes from the subkeys of "1" and not from missing
  // rights.
  EXPECT_EQ(RegDeleteKey(domains, "1"), ERROR_ACCESS_DENIED);  // still has subkeys
  EXPECT_EQ(RegDeleteKey(domains, ""), ERROR_BADKEY);
  EXPECT_EQ(RegDeleteKey(domains, nullptr), ERROR_BADKEY);
  EXPECT_EQ(RegDeleteKey(domains, "3"), ERROR_FILE_NOT_FOUND);

  EXPECT_EQ(DeleteTree(domains, "1"), ERROR_SUCCESS);
  EXPECT_EQ(SubkeyNames(domains), std::vector<std::string>{"2"});
  // The neighbouring domain must survive the deletion of the tree beside it.
  EXPECT_EQ(GetString(other, "eve"), "1|0");
  // A handle on a deleted key stays valid but finds nothing.
  EXPECT_EQ(GetString(settings, "Password"), "<error 1018>");
  EXPECT_EQ(SetString(settings, "Password", "y"), ERROR_KEY_DELETED);
  // The second deletion already fails at its open, and DeleteTree passes that error on unchanged.
  EXPECT_EQ(DeleteTree(domains, "1"), ERROR_FILE_NOT_FOUND);
}

// Makes one change of a batch with the calls of its own, as a caller
// without batches would.
LONG ApplyAlone(const RegistryChange& c) {
  using Kind = RegistryChange::Kind;
  // Zero marks that no handle is open; the tree branch leaves it so, because DeleteTree closes its
  // own handles.
  HKEY key = 0;
  LONG rc = ERROR_SUCCESS;
  switch (c.kind) {
    case Kind::kCreateKey:
      rc = RegCreateKeyEx(HKEY_LOCAL_MACHINE, c.path.c_str(), KEY_ALL_ACCESS, &key, nullptr);
      break;
    case Kind::kSetValue:
      rc = RegOpenKeyEx(HKEY_LOCAL_MACHINE, c.path.c_str(), KEY_ALL_ACCESS, &key);
      if (rc == ERROR_SUCCESS) {
        rc = RegSetValueEx(key, c.name.c_str(), c.type, reinterpret_cast<const std::uint8_t*>(c.data.data()),
                           static_cast<DWORD>(c.data.size()));
      }
      break;
    case Kind::kDeleteValue:
      rc = RegOpenKeyEx(HKEY_LOCAL_MACHINE, c.path.c_str(), KEY_ALL_ACCESS, &key);
      if (rc == ERROR_SUCCESS) rc = RegDeleteValue(key, c.name.c_str());
      break;
    case Kind::kDeleteKeyTree:
      rc = DeleteTree(HKEY_LOCAL_MACHINE, c.path);
      break;
  }
  if (key != 0) RegCloseKey(key);
  // Follows the batch rule that something already absent counts as deleted. For a value to be set
  // the error stands, since its key must exist.
  return rc == ERROR_FILE_NOT_FOUND && c.kind != Kind::kSetValue ? ERROR_SUCCESS : rc;
}

// A batch leaves the file exactly as its changes made one call at a time
// would, in one rewrite (none when nothing changes); a batch that cannot be
// made whole changes nothing.
TEST_F(RegistryTest, BatchOfChangesEqualsTheCallsOneAtATime) {
  using Kind = RegistryChange::Kind;
  const std::string user = std::string(kDomains) + "\\1\\UserSettings\\bob";
  const std::string list = std::string(kDomains) + "\\1\\UserList";
  auto create = [](const std::string& path) { return RegistryChange{Kind::kCreateKey, path, {}, REG_NONE, {}}; };
  auto set = [](const std::string& path, const std::string& name, const std::string& text) {
    // Adds the terminating NUL explicitly, as SetString does through its size, so that both ways
    // store the same bytes.
    return RegistryChange{Kind::kSetValue, path, name, REG_SZ, text + std::string(1, '\0')};
  };
  auto unset = [](const std::string& path, const std::string& name) {
    return RegistryChange{Kind::kDeleteValue, path, name, REG_NONE, {}};
  };
  auto tree = [](const std::string& path) { return RegistryChange{Kind::kDeleteKeyTree, path, {}, REG_NONE, {}}; };
  // One batch to be made twice from the same starting file, first call by call and then whole.
  struct Case {
    const char* name;
    std::vector<RegistryChange> changes;
  };
  // The steps depend on their order. In the first case the tree delete clears bob's old values and
  // subkey before the key is made anew; "renamed" deletes a subkey that went with its parent one
  // step earlier; "unchanged" asks for nothing that is not already so.
  const Case cases[] = {
      {"an account saved", {create(list), tree(user), create(user), set(user, "Password", "pw"),
                            set(user, "Access1", "C:\\|RL"), set(list, "bob", "1|0")}},
      {"values replaced and removed", {set(user, "password", "new"), unset(user, "Access1"), unset(user, "Missing"),
                                       unset(list, "bob"), set(list, "BOB", "0|0")}},
      {"renamed", {create(user + "x"), set(user + "x", "Password", "pw"), tree(user), tree(user + "\\deeper")}},
      {"a tree with subkeys", {create(user + "\\a\\b"), create(user + "\\c"), set(user + "\\a\\b", "v", "1"),
                               tree(user)}},
      {"unchanged", {create(list), set(list, "ann", "1|0"), unset(list, "nobody"), tree(user + "\\none")}},
  };
  // Every case starts from the same tree.
  HKEY start = Create(list.c_str());
  ASSERT_EQ(SetString(start, "ann", "1|0"), ERROR_SUCCESS);
  ASSERT_EQ(SetString(Create(user.c_str()), "Access1", "old"), ERROR_SUCCESS);
  // Gives the user key a subkey, so that the tree deletes have something below the key to remove.
  ASSERT_EQ(SetString(Create((user + "\\deeper").c_str()), "v", "1"), ERROR_SUCCESS);
  const std::string initial = FileText();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    { std::ofstream(file_, std::ios::binary | std::ios::trunc) << initial; }
    for (const RegistryChange& change : c.changes) ASSERT_EQ(ApplyAlone(change), ERROR_SUCCESS) << change.path;
    const std::string oneByOne = FileText();
    { std::ofstream(file_, std::ios::binary | std::ios::trunc) << initial; }
    // The counter runs on through the process, so only its difference across the batch tells how
    // many rewrites it took.
    const std::uint64_t before = file_internal::ReplacesForTest();
    ASSERT_EQ(RegWriteChanges(c.changes), ERROR_SUCCESS);
    // When the single calls left the bytes as they were, the batch must not rewrite the file at
    // all; otherwise it does so exactly once, however many changes it holds.
    EXPECT_EQ(file_internal::ReplacesForTest() - before, oneByOne == initial ? 0u : 1u);
    EXPECT_EQ(FileText(), oneByOne);
  }

  struct Refused {
    const char* name;
    RegistryChange change;
    LONG error;
  };
  // The strings with a zero inside are built with an explicit length, since a plain literal would
  // end at the zero and test nothing.
  const Refused refused[] = {
      {"value of a missing key", set(user + "\\none", "v", "1"), ERROR_FILE_NOT_FOUND},
      {"zero in a value name", set(user, std::string("a\0b", 3), "1"), ERROR_INVALID_PARAMETER},
      {"zero in a path", create(list + std::string("\0x", 2)), ERROR_INVALID_PARAMETER},
      {"empty name in a path", create(std::string(kDomains) + "\\\\1"), ERROR_BAD_PATHNAME},
      {"tree of the root", tree(""), ERROR_BADKEY},
      {"value name too long", set(user, std::string(kMaxValueNameLength + 1, 'n'), "1"), ERROR_INVALID_PARAMETER},
  };
  { std::ofstream(file_, std::ios::binary | std::ios::trunc) << initial; }
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.name);
    // The refused change stands between two valid ones: "first" must be undone, or never written,
    // and "last" must not be made after the error.
    EXPECT_EQ(RegWriteChanges({set(list, "first", "1"), r.change, set(list, "last", "1")}), r.error);
    EXPECT_EQ(FileText(), initial);
  }
  // This batch is valid in itself, so the error can come from the failed replace alone.
  file_internal::FailNextReplaceForTest();
  EXPECT_EQ(RegWriteChanges({set(list, "first", "1")}), ERROR_REGISTRY_IO_FAILED);
  EXPECT_EQ(FileText(), initial);
}

TEST_F(RegistryTest, HandlesCarryTheirAccess) {
  Create("Test");
  HKEY read = 0;
  HKEY write = 0;
  ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, "Test", KEY_READ, &read), ERROR_SUCCESS);
  // KEY_SET_VALUE alone does not include the right to read, so this handle can store a value that
  // it cannot query back.
  ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, "Test", KEY_SET_VALUE, &write), ERROR_SUCCESS);
  EXPECT_EQ(SetString(read, "a", "1"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteValue(read, "a"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(SetString(write, "a", "1"), ERROR_SUCCESS);
  EXPECT_EQ(GetString(write, "a"), "<error 5>");
  char name[8];
  DWORD size = sizeof name;
  EXPECT_EQ(RegEnumKeyEx(write, 0, name, &size), ERROR_ACCESS_DENIED);
  HKEY sub = 0;
  // What counts is the access of the parent handle: KEY_READ lacks KEY_CREATE_SUB_KEY, whatever
  // access is asked for the new key.
  EXPECT_EQ(RegCreateKeyEx(read, "new", KEY_READ, &sub, nullptr), ERROR_ACCESS_DENIED);

  EXPECT_EQ(RegCloseKey(read), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(read), ERROR_INVALID_HANDLE);
  EXPECT_EQ(GetString(read, "a"), "<error 6>");
  opened_.erase(std::find(opened_.begin(), opened_.end(), read));
}

TEST_F(RegistryTest, KeepsNonTextValuesWithTheirType) {
  HKEY key = Create("Test");
  // Holds the bytes most likely to break a text file: a zero, a line end, the escape sign and a
  // byte above ASCII.
  const std::uint8_t bytes[] = {0, 1, 2, 0xff, '\n', '%'};
  ASSERT_EQ(RegSetValueEx(key, "bin", REG_BINARY, bytes, sizeof bytes), ERROR_SUCCESS);
  const std::uint32_t number = 0x01020304;
  ASSERT_EQ(RegSetValueEx(key, "num", REG_DWORD, reinterpret_cast<const std::uint8_t*>(&number),
                          sizeof number),
            ERROR_SUCCESS);
  // Null data is accepted with a size of 0 and makes an existing value with no bytes.
  ASSERT_EQ(RegSetValueEx(key, "empty", REG_SZ, nullptr, 0), ERROR_SUCCESS);
  std::uint8_t out[16];
  DWORD size = sizeof out;
  DWORD type = 0;
  ASSERT_EQ(RegQueryValueEx(key, "bin", &type, out, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_BINARY);
  // Both strings are built with their lengths, because the first byte is zero and would end a C
  // string at once.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), size),
            std::string(reinterpret_cast<const char*>(bytes), sizeof bytes));
  EXPECT_EQ(GetString(key, "num"), "<not text>");
  EXPECT_EQ(GetString(key, "empty"), "<not text>");  // no NUL was stored
}

TEST_F(RegistryTest, FailedWriteLeavesTheOldFile) {
  HKEY key = Create("Test");
  ASSERT_EQ(SetString(key, "a", "old"), ERROR_SUCCESS);
  std::string before = FileText();
  // Armed after the first value is stored, since the hook would otherwise hit that write.
  file_internal::FailNextReplaceForTest();
  EXPECT_EQ(SetString(key, "a", "new"), ERROR_REGISTRY_IO_FAILED);
  EXPECT_EQ(FileText(), before);
  // The failed change must not linger in memory either: a read through the calls gives the old
  // value, as the file does.
  EXPECT_EQ(GetString(key, "a"), "old");
  // A replace that fails must also clean up its temporary file.
  EXPECT_EQ(folder_.Names(), std::vector<std::string>{"VeltoRegistry.dat"});
}

TEST_F(RegistryTest, CorruptFileIsNeitherReadNorOverwritten) {
  { std::ofstream(file_) << "VeltoRegistry 1\nK Test\nV a 1\n"; }
  HKEY key = 0;
  EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Test", KEY_READ, &key), ERROR_REGISTRY_CORRUPT);
  EXPECT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "Other", KEY_ALL_ACCESS, &key, nullptr),
            ERROR_REGISTRY_CORRUPT);
  // Neither the failed open nor the failed create may have touched the bytes, so the damaged file
  // stays as it was found.
  EXPECT_EQ(FileText(), "VeltoRegistry 1\nK Test\nV a 1\n");
}

TEST_F(RegistryTest, NewFileIsOwnerOnly) {
  // With the mask at zero nothing strips permission bits, so the mode found below is the one the
  // code asked for.
  mode_t old_mask = ::umask(0);
  Create("Test");
  ::umask(old_mask);
  struct stat st {};
  ASSERT_EQ(::stat(file_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(RegistryTest, FileComesFromTheEnvironmentFirst) {
  // A second file in the same folder, so that the checks below can tell which of the two the write
  // reached.
  std::string other = dir_ + "/other.dat";
  ASSERT_EQ(::setenv("VELTO_REGISTRY", other.c_str(), 1), 0);
  EXPECT_EQ(RegistryFile(), other);
  Create("Test");
  EXPECT_EQ(::access(other.c_str(), F_OK), 0);
  EXPECT_NE(::access(file_.c_str(), F_OK), 0);
  // A variable that is set but empty counts as unset, and the path given in SetUp applies again.
  ASSERT_EQ(::setenv("VELTO_REGISTRY", "", 1), 0);
  EXPECT_EQ(RegistryFile(), file_);

  // Neither source names a file now, so creating a key must fail.
  SetRegistryFile("");
  HKEY key = 0;
  EXPECT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "Test", KEY_READ, &key, nullptr),
            ERROR_REGISTRY_IO_FAILED);
}

// The registry store keeps numbered lists as values of one key; finding
// each value must not walk all the others: a value of a key four times as
// large costs about the same, where a scan would cost four times as much.
TEST_F(RegistryTest, ValuesOfALargeKeyAreFoundWithoutAScan) {
  constexpr int kValues = 20000;
  constexpr int kSmall = kValues / 4;
  // Written as text rather than through the calls, because each call would rewrite the whole
  // growing file. The record with an empty path is the root.
  std::string text = "VeltoRegistry 1\nK \nK Big\n";
  for (int i = 1; i <= kValues; ++i) {
    // The fields are name, type 1 (REG_SZ) and data, whose %00 is the encoded terminating NUL.
    text += "V IPAccess" + std::to_string(i) + " 1 D|10.0." + std::to_string(i) + "%00\n";
  }
  text += "K Small\n";
  for (int i = 1; i <= kSmall; ++i) text += "V IPAccess" + std::to_string(i) + " 1 D|10.0." + std::to_string(i) + "%00\n";
  { std::ofstream(file_) << text; }
  ::usleep(30000);  // so that the first read's tree is kept
  HKEY key = 0;
  HKEY small = 0;
  ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, "Big", KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
  ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, "Small", KEY_READ, &small), ERROR_SUCCESS);
  const auto readAll = [](HKEY from, int count) {
    return [from, count] {
      for (int i = 1; i <= count; ++i) {
        // Lower case differs from the stored "IPAccess", so the measured lookup is the one that
        // ignores case.
        std::string name = "ipaccess" + std::to_string(i);
        ASSERT_EQ(GetString(from, name.c_str()), "D|10.0." + std::to_string(i)) << name;
      }
    };
  };
  const double perSmall = LeastThreadSeconds(readAll(small, kSmall)) / kSmall;
  const double perLarge = LeastThreadSeconds(readAll(key, kValues)) / kValues;
  // A lookup that does not depend on the key's size gives a ratio near 1 and a scan one near 4, so
  // the limit of 2 tells them apart with room for noise on both sides.
  EXPECT_LT(perLarge, 2 * perSmall) << "per value: " << perSmall << " s among " << kSmall << ", " << perLarge
                                    << " s among " << kValues;
  RegCloseKey(small);

  // After a value in the middle goes, the later ones are still found and
  // enumeration keeps the stored order.
  ASSERT_EQ(RegDeleteValue(key, "IPACCESS5000"), ERROR_SUCCESS);
  EXPECT_EQ(GetString(key, "IPAccess5000"), "<error 2>");
  EXPECT_EQ(GetString(key, "IPAccess5001"), "D|10.0.5001");
  EXPECT_EQ(GetString(key, "IPAccess20000"), "D|10.0.20000");
  char name[64];
  DWORD size = sizeof name;
  // Index 4999 was IPAccess5000 while all values stood; with that one gone, its successor moves up
  // into the place.
  ASSERT_EQ(RegEnumValue(key, 4999, name, &size, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(std::string(name, size), "IPAccess5001");
  // Setting the deleted name again must make a new value that a lookup finds, and not run into a
  // trace of the old one.
  ASSERT_EQ(SetString(key, "IPAccess5000", "back"), ERROR_SUCCESS);
  EXPECT_EQ(GetString(key, "ipaccess5000"), "back");
}

// Reads keep the parsed tree while the file is unchanged; a change by
// another writer, made in place or by a rename, must still be seen.
TEST_F(RegistryTest, ReadsSeeChangesOfOtherWriters) {
  // Truncates and rewrites the same file without the registry's lock or rename, as a foreign
  // writer would.
  auto put = [&](const std::string& text) {
    std::ofstream f(file_, std::ios::binary | std::ios::trunc);
    f << text;
  };
  put("VeltoRegistry 1\nK \nK Test\nV a 1 1%00\n");
  HKEY key = 0;
  ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, "Test", KEY_READ, &key), ERROR_SUCCESS);
  EXPECT_EQ(GetString(key, "a"), "1");
  put("VeltoRegistry 1\nK \nK Test\nV a 1 2%00\n");  // same size, most likely the same tick
  EXPECT_EQ(GetString(key, "a"), "2");
  ::usleep(30000);
  // This read comes long enough after the write for its tree to be kept, so the next change tests
  // that a kept tree is given up.
  EXPECT_EQ(GetString(key, "a"), "2");
  put("VeltoRegistry 1\nK \nK Test\nV a 1 3%00\n");
  EXPECT_EQ(GetString(key, "a"), "3");
  { std::ofstream(dir_ + "/next.dat") << "VeltoRegistry 1\nK \nK Test\nV a 1 4%00\n"; }
  // The rename puts a different file under the same path, where the writes before changed the file
  // in place.
  ASSERT_EQ(::rename((dir_ + "/next.dat").c_str(), file_.c_str()), 0);
  EXPECT_EQ(GetString(key, "a"), "4");
}

TEST_F(RegistryTest, UnfinishedWriteLeavesAnOwnerOnlyCopyThatIsRemovedAtStart) {
  HKEY key = Create("Test");
  ASSERT_EQ(SetString(key, "Password", "secret"), ERROR_SUCCESS);
  // Opens the registry file to other readers, to show that the temporary copy does not take over
  // these wider permissions.
  ASSERT_EQ(::chmod(file_.c_str(), 0644), 0);
  // Makes the next write stop as if killed, leaving its temporary file behind;
  // FailNextReplaceForTest, by contrast, leaves none.
  file_internal::AbandonNextReplaceForTest();
  EXPECT_EQ(SetString(key, "a", "new"), ERROR_REGISTRY_IO_FAILED);
  std::vector<std::string> names = folder_.Names();
  ASSERT_EQ(names.size(), 2u);
  struct stat st {};
  // Taking names[1] as the copy relies on the registry file being listed first.
  ASSERT_EQ(::stat(folder_.File(names[1]).c_str(), &st), 0);
  // Checks the group and other bits alone; the copy holds the stored password, so none of them may
  // be set.
  EXPECT_EQ(st.st_mode & 0077, 0u) << names[1];
  EXPECT_TRUE(RemoveStaleRegistryTemporaries());
  EXPECT_EQ(folder_.Names(), std::vector<std::string>{"VeltoRegistry.dat"});
  EXPECT_EQ(GetString(key, "Password"), "secret");
}

// Two processes set values in one key at the same time: each change must
// be made on the file as it is under the lock, or one side's values vanish.
TEST_F(RegistryTest, ConcurrentWritersLoseNothing) {
  constexpr int kWriters = 2;
  constexpr int kValues = 40;
  // Made before the fork, so that both children find the key and merely have to open it.
  Create("Test");
  std::vector<pid_t> children;
  for (int w = 0; w < kWriters; ++w) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child reports through its exit status, since a gtest failure recorded in it would not
    // reach the parent. It leaves by _exit and so runs neither TearDown nor the remaining tests.
    if (pid == 0) {
      HKEY key = 0;
      // Starts from the open's result: any error is nonzero, so the loop is skipped and the child
      // exits with 1.
      int failures = RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Test", KEY_ALL_ACCESS, &key);
      for (int v = 0; v < kValues && failures == 0; ++v) {
        // The names carry the writer's number, "W0V0" to "W1V39", so no writer replaces a value of
        // the other and a missing one means a lost change.
        std::string name = "W" + std::to_string(w) + "V" + std::to_string(v);
        failures += SetString(key, name.c_str(), name) != ERROR_SUCCESS;
      }
      ::_exit(failures == 0 ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  HKEY key = 0;
  ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, "Test", KEY_READ, &key), ERROR_SUCCESS);
  // Expects 2 * 40 = 80 names; a writer working from an outdated copy of the file would have
  // dropped some.
  EXPECT_EQ(ValueNames(key).size(), static_cast<std::size_t>(kWriters * kValues));
}

TEST(RegistryFileForm, ParsesOnlyWellFormedFiles) {
  // A file is the header line and then records: K with a path, V with name, type and data parted
  // by single spaces. Thus "V  1 %00" is a value with an empty name. The overflowing type,
  // 4294967296, is one more than 32 bits hold, and the duplicate differs in case alone, which
  // names ignore.
  struct Case {
    const char* name;
    std::string text;
    bool ok;
  } cases[] = {
      {"header only", "VeltoRegistry 1\n", true},
      {"no final line end", "VeltoRegistry 1\nK a\nV n 1 x", true},
      {"root values", "VeltoRegistry 1\nK \nV  1 %00\n", true},
      {"empty", "", false},
      {"other header", "VeltoRegistry 2\n", false},
      {"value before a key", "VeltoRegistry 1\nV n 1 x\n", false},
      {"short escape", "VeltoRegistry 1\nK a%4\n", false},
      {"bad escape", "VeltoRegistry 1\nK a%ZZ\n", false},
      {"raw control byte", "VeltoRegistry 1\nK a\tb\n", false},
      {"raw CR", "VeltoRegistry 1\r\nK a\n", false},
      {"bad type", "VeltoRegistry 1\nK a\nV n x y\n", false},
      {"type overflow", "VeltoRegistry 1\nK a\nV n 4294967296 y\n", false},
      {"missing field", "VeltoRegistry 1\nK a\nV n 1\n", false},
      {"extra field", "VeltoRegistry 1\nK a\nV n 1 x y\n", false},
      {"duplicate value", "VeltoRegistry 1\nK a\nV n 1 x\nV N 1 y\n", false},
      {"empty key name", "VeltoRegistry 1\nK a\\\\b\n", false},
      {"blank line", "VeltoRegistry 1\n\nK a\n", false},
      {"unknown record", "VeltoRegistry 1\nX a\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh root for each case, so that nothing parsed earlier can affect the result.
    registry_internal::Key root;
    EXPECT_EQ(registry_internal::ParseTree(c.text, root), c.ok);
  }
}

TEST(RegistryFileForm, SerializedTreeParsesBackTheSame) {
  registry_internal::Key root;
  bool created = false;
  // Space, percent sign and backslash all have a meaning in the file, as field separator, escape
  // and path separator, so this name survives only if they are encoded.
  registry_internal::Key* a = root.AddSubkey("A b%\\", &created);
  // The explicit length of 4 keeps the zero inside the data and the y and line end after it.
  a->AddValue({"n\\ame", 1, std::string("x\0y\n", 4)});
  a->AddSubkey("child", &created)->AddValue({"", 4, "1234"});
  // A key with neither values nor subkeys needs a record of its own, or it would vanish from the
  // file.
  root.AddSubkey("empty", &created);
  std::string text = registry_internal::SerializeTree(root);
  registry_internal::Key back;
  ASSERT_TRUE(registry_internal::ParseTree(text, back));
  // Equal text alone would not show a loss that happens in serializing, since both texts would
  // lack the same thing; hence the direct lookups that follow.
  EXPECT_EQ(registry_internal::SerializeTree(back), text);
  ASSERT_NE(back.FindSubkey("a B%\\"), nullptr);
  EXPECT_EQ(back.FindSubkey("a B%\\")->FindValue("N\\AME")->data, std::string("x\0y\n", 4));
  EXPECT_NE(back.FindSubkey("EMPTY"), nullptr);
}

}  // namespace
}  // namespace plat
