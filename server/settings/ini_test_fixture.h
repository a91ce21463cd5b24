// Test support: a settings file in a fresh temporary folder, written from
// fixture text and read back section by section.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "platform/test_folder.h"
#include "server/settings/ini_file.h"
#include "server/settings/ini_values.h"

class IniFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/velto-settings-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    path_ = dir_ + "/VeltoDaemon.ini";
    file_ = RIniFile(path_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  void Put(const std::string& text) { plat::WriteTestFile(path_, text); }
  std::string Contents() const { return plat::ReadTestFile(path_); }
  // The "key=value" lines of one section in file order (name matched
  // without regard to case); empty when the section is missing.
  std::vector<std::string> Section(const std::string& name) const {
    std::vector<std::string> lines;
    std::istringstream in(Contents());
    std::string line;
    bool inside = false;
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!line.empty() && line.front() == '[') {
        inside = ini_values::EqualsNoCase(line, "[" + name + "]");
      } else if (inside && !line.empty()) {
        lines.push_back(line);
      }
    }
    return lines;
  }
  bool HasSection(const std::string& name) const {
    return Contents().find("[" + name + "]") != std::string::npos;
  }
  // A file whose folder does not exist: reads give defaults, writes fail.
  std::string UnwritablePath() const { return dir_ + "/missing/VeltoDaemon.ini"; }

  std::string dir_;
  std::string path_;
  RIniFile file_{""};  // over path_ once set up
};
