// Test support for the confined opens (confined_open.h, log_target.h): a
// temporary folder mapped as drive C: holding a domain's folder C:\dom,
// with a folder its reach leaves out (C:\dom\hidden), and a folder outside
// it (C:\secret), each with a file; and helpers that plant host links the
// way a local account would after a path was accepted.
//
// One per test; the drive table returns to the environment's at the end.
// Test thread only.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "platform/drive_table.h"
#include "platform/test_folder.h"
#include "server/runtime/confinement.h"

class ConfinedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(folder_.path().empty());
    for (const char* name : {"c", "c/dom", "c/dom/sub", "c/dom/hidden", "c/secret"}) {
      ASSERT_EQ(::mkdir(folder_.File(name).c_str(), 0777), 0) << name;
    }
    plat::SetDriveTable(plat::DriveTable::Parse("C=" + folder_.File("c")));
    Write("dom/motd.txt", "motd\n");
    Write("dom/sub/x.txt", "x\n");
    Write("dom/hidden/secret.txt", "hidden\n");
    Write("secret/outside.txt", "outside\n");
    std::unique_ptr<char, decltype(&::free)> real(::realpath(folder_.File("c").c_str(), nullptr), &::free);
    ASSERT_NE(real, nullptr);
    real_ = real.get();
  }
  void TearDown() override { plat::SetDriveTable(plat::DriveTable::FromEnvironment()); }

  // The host path of a name below C:.
  std::string Host(const std::string& name) const { return folder_.File("c/" + name); }
  void Write(const std::string& name, const std::string& text) const { std::ofstream(Host(name)) << text; }
  std::string Read(const std::string& name) const {
    std::ifstream in(Host(name));
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // Puts a link at name (moving what stood there to name + ".was").
  void LinkAt(const std::string& name, const std::string& target) const {
    struct stat st {};
    if (::lstat(Host(name).c_str(), &st) == 0) {
      ASSERT_EQ(::rename(Host(name).c_str(), Host(name + ".was").c_str()), 0) << name;
    }
    ASSERT_EQ(::symlink(target.c_str(), Host(name).c_str()), 0) << name;
  }

  // C:\dom, less C:\dom\hidden, as a reach a rule narrows
  // tests where an opened file lies.
  RConfinement NarrowedReach() const {
    RConfinement where;
    where.folder = "C:\\dom";
    const std::string dom = real_ + "/dom", hidden = real_ + "/dom/hidden";
    where.holds = [dom, hidden](std::string_view at) {
      auto within = [at](const std::string& folder) {
        return at.starts_with(folder) && (at.size() == folder.size() || at[folder.size()] == '/');
      };
      return within(dom) && !within(hidden);
    };
    where.whose = "the domain's folders";
    return where;
  }

  plat::TestFolder folder_;
  std::string real_;  // C:'s folder, with no link in it
};
