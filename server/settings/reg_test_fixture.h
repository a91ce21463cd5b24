// Test support: a registry file in a fresh temporary folder, with direct
// access to keys and values below the store's Domains key.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "server/settings/reg_key.h"

class RegistryStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::unsetenv("VELTO_REGISTRY");
    char tmpl[] = "/tmp/velto-regstore-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    plat::SetRegistryFile(dir_ + "/VeltoRegistry.dat");
  }
  void TearDown() override {
    plat::SetRegistryFile("");
    std::filesystem::remove_all(dir_);
  }

  // path is below the Domains key.
  static std::string Full(const std::string& path) { return std::string(kRegDomainsKey) + "\\" + path; }

  void PutValue(const std::string& path, const std::string& name, plat::DWORD type, const std::string& bytes) {
    plat::HKEY key = 0;
    ASSERT_EQ(plat::RegCreateKeyEx(plat::HKEY_LOCAL_MACHINE, Full(path).c_str(), plat::KEY_ALL_ACCESS, &key,
                                   nullptr),
              plat::ERROR_SUCCESS);
    EXPECT_EQ(plat::RegSetValueEx(key, name.c_str(), type, reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                  static_cast<plat::DWORD>(bytes.size())),
              plat::ERROR_SUCCESS);
    plat::RegCloseKey(key);
  }
  // A REG_SZ with its terminating zero.
  void Put(const std::string& path, const std::string& name, const std::string& text) {
    PutValue(path, name, plat::REG_SZ, text + std::string(1, '\0'));
  }
  void PutAll(const std::string& path, const std::vector<std::pair<std::string, std::string>>& values) {
    for (const auto& [name, text] : values) Put(path, name, text);
  }

  // Every value of the key as name -> text; empty when the key is missing.
  std::map<std::string, std::string> Values(const std::string& path) const {
    std::map<std::string, std::string> values;
    for (RRegKey::Entry& e : RRegKey::Open(Full(path)).Values()) values[e.name] = e.data;
    return values;
  }
  std::vector<std::string> ValueNames(const std::string& path) const {
    std::vector<std::string> names;
    for (RRegKey::Entry& e : RRegKey::Open(Full(path)).Values()) names.push_back(e.name);
    return names;
  }
  bool KeyExists(const std::string& path) const { return RRegKey::Open(Full(path)).IsOpen(); }

  // Every later registry call fails: the stand-in never touches a file it
  // cannot parse.
  void BreakRegistry() {
    std::ofstream(dir_ + "/VeltoRegistry.dat", std::ios::trunc) << "not a registry\n";
  }

  std::string dir_;
};
