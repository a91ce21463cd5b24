/*
 * Runs the registry helpers against a registry file in a test folder, so that no real registry is
 * read or changed. The fixture opens one key for each test, and its small helpers create, look up
 * and read below that key. The tests cover deleting trees, the errors of a delete, and a table of
 * reads with different types, sizes and defaults.
 */
#include "server/runtime/registry_utils.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>

#include "platform/test_folder.h"

namespace {

using namespace plat;

class RegistryUtilsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(folder_.path().empty());
    ::unsetenv("VELTO_REGISTRY");
    // Must come before the first registry call, so that the key is created in the test's own file.
    SetRegistryFile(folder_.File("registry"));
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "Software\\Test", KEY_ALL_ACCESS, &key_, nullptr),
              ERROR_SUCCESS);
  }
  void TearDown() override {
    RegCloseKey(key_);
    SetRegistryFile("");
  }

  // One call makes the whole path, the keys in between included. The value in the last key shows
  // that a delete also copes with keys that hold values.
  void Create(const char* path) {
    HKEY created = 0;
    ASSERT_EQ(RegCreateKeyEx(key_, path, KEY_ALL_ACCESS, &created, nullptr), ERROR_SUCCESS);
    ASSERT_EQ(RegWriteString(created, "v", "x"), ERROR_SUCCESS);
    RegCloseKey(created);
  }
  bool Exists(const char* path) {
    HKEY opened = 0;
    if (RegOpenKeyEx(key_, path, KEY_READ, &opened) != ERROR_SUCCESS) return false;
    RegCloseKey(opened);
    return true;
  }
  // The buffer is one byte longer than the size passed on, and the extra '#' must survive, which
  // catches a write past the end. Returning c_str() cuts the text at the terminator the read must
  // have set.
  std::string Read(HKEY key, const char* name, const char* def, std::size_t size) {
    std::string buffer(size + 1, '#');
    RegReadString(key, name, def, buffer.data(), size);
    EXPECT_EQ(buffer[size], '#') << "wrote past the buffer";
    return buffer.c_str();
  }

  TestFolder folder_;
  HKEY key_ = 0;
};

TEST_F(RegistryUtilsTest, DeleteTreeRemovesEverythingBelow) {
  // Siblings and a deep chain make the walk both repeat and recurse; Domains\2 is the neighbour
  // that must stay.
  Create("Domains\\1\\UserSettings\\alice");
  Create("Domains\\1\\UserSettings\\bob\\deep\\deeper");
  Create("Domains\\1\\GroupList");
  Create("Domains\\2");
  ASSERT_EQ(RegDeleteTree(key_, "Domains\\1"), ERROR_SUCCESS);
  EXPECT_FALSE(Exists("Domains\\1"));
  EXPECT_TRUE(Exists("Domains\\2"));
  EXPECT_TRUE(Exists("Domains"));

  ASSERT_EQ(RegDeleteTree(key_, "domains"), ERROR_SUCCESS);  // names ignore case
  EXPECT_FALSE(Exists("Domains"));
}

TEST_F(RegistryUtilsTest, DeleteTreeErrors) {
  Create("Keep");
  EXPECT_EQ(RegDeleteTree(key_, ""), ERROR_BADKEY);
  EXPECT_EQ(RegDeleteTree(key_, nullptr), ERROR_BADKEY);
  EXPECT_EQ(RegDeleteTree(key_, "Missing"), ERROR_FILE_NOT_FOUND);
  // A handle that was never opened: its error is passed on, and "Keep" stays as it does in the
  // cases above.
  EXPECT_EQ(RegDeleteTree(0x7777, "Keep"), ERROR_INVALID_HANDLE);
  EXPECT_TRUE(Exists("Keep"));
}

TEST_F(RegistryUtilsTest, WriteAndReadStrings) {
  ASSERT_EQ(RegWriteString(key_, "Name", "value"), ERROR_SUCCESS);
  ASSERT_EQ(RegWriteString(key_, "Empty", ""), ERROR_SUCCESS);
  // Taken as text, these bytes would read as a one-character string, so only the check of the type
  // leads to the default.
  const std::uint8_t number[4] = {1, 0, 0, 0};
  ASSERT_EQ(RegSetValueEx(key_, "Number", REG_DWORD, number, 4), ERROR_SUCCESS);
  const std::uint8_t bare[3] = {'a', 'b', 'c'};  // REG_SZ stored without its zero
  ASSERT_EQ(RegSetValueEx(key_, "Bare", REG_SZ, bare, 3), ERROR_SUCCESS);

  struct Case {
    HKEY key;
    const char* name;
    const char* def;
    std::size_t size;
    std::string expected;
  };
  const Case cases[] = {
      {key_, "Name", "def", 64, "value"},
      {key_, "name", "def", 64, "value"},
      {key_, "Name", "def", 6, "value"},     // fits with its zero
      {key_, "Name", "default", 5, "defa"},  // does not fit: the default, cut
      {key_, "Empty", "def", 64, ""},
      {key_, "Missing", "def", 64, "def"},
      {key_, "Number", "def", 64, "def"},  // not REG_SZ
      {key_, "Bare", "def", 64, "abc"},
      {key_, "Bare", "def", 3, "de"},
      {0, "Name", "def", 64, "def"},
      {key_, "Missing", nullptr, 64, ""},
      {key_, "Missing", "def", 1, ""},
  };
  // "Bare" at size 3 fills the buffer with no room for a zero and ends in 'c', so the default is
  // used, cut to "de". At size 1 only the terminator fits.
  for (const Case& c : cases) {
    EXPECT_EQ(Read(c.key, c.name, c.def, c.size), c.expected)
        << "name " << c.name << " size " << c.size;
  }

  // A null text deletes; deleting again is no failure.
  ASSERT_EQ(RegWriteString(key_, "Name", nullptr), ERROR_SUCCESS);
  // The default is a word not used before, so it can only come from the missing value.
  EXPECT_EQ(Read(key_, "Name", "gone", 64), "gone");
  EXPECT_EQ(RegWriteString(key_, "Name", nullptr), ERROR_SUCCESS);
  EXPECT_NE(RegWriteString(0x7777, "Name", "x"), ERROR_SUCCESS);
}

}  // namespace
