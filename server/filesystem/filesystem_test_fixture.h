// Test helpers for the path layer: temporary drives C:, D: and E: mapped
// through their own drive table, a settings source for the link and
// mapping tables, and a builder of shortcut-file bytes.
//
// Used by the tests of this folder only; each fixture owns its folders and
// restores the process-wide drive table, files and tables when it ends.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/drive_table.h"
#include "platform/test_folder.h"
#include "server/filesystem/link_tables.h"
#include "server/filesystem/map_tables.h"
#include "server/filesystem/path_manager.h"
#include "server/filesystem/platform_files.h"

// Domains and their Link and VirPath lists, in list order.
class FakeTableSource : public RTableSource {
 public:
  void GetDomainIds(std::vector<int>& ids) override {
    ids.clear();
    for (const auto& [id, settings] : domains) ids.push_back(id);
    if (reverseOrder) std::reverse(ids.begin(), ids.end());
  }
  bool LoadDomainSettings(RDomainSettings& settings, int domainId) override {
    auto found = domains.find(domainId);
    if (found == domains.end() || unreadable == domainId) return false;
    settings = found->second;
    return true;
  }
  void Set(int id, std::vector<std::string> links, std::vector<std::string> virPaths) {
    RDomainSettings& settings = domains[id];
    settings.Link = std::move(links);
    settings.VirPath = std::move(virPaths);
  }

  std::map<int, RDomainSettings> domains;
  bool reverseOrder = false;
  int unreadable = -1;
};

// The bytes of a shortcut file with the fields the reader uses.
struct ShortcutBytes {
  bool linkInfo = true;
  int idListSize = -1;         // -1: no target ID list
  const char* local = nullptr;  // the local base path, or none
  const char* net = nullptr;    // the network name, or none
  const char* device = nullptr;
  const char* suffix = "";

  std::vector<std::uint8_t> Build() const {
    std::vector<std::uint8_t> b = {0x4C, 0, 0, 0, 0x01, 0x14, 0x02, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46};
    std::uint32_t flags = (linkInfo ? 2u : 0u) | (idListSize >= 0 ? 1u : 0u);
    Put32(b, flags);
    b.resize(76, 0);
    if (idListSize >= 0) {
      Put16(b, static_cast<std::uint16_t>(idListSize));
      b.resize(b.size() + static_cast<std::size_t>(idListSize), 0x55);
    }
    if (!linkInfo) return b;
    const std::size_t info = b.size();
    std::vector<std::uint8_t> texts;  // behind the 28-byte LinkInfo header
    auto text = [&texts](const char* s) {
      std::uint32_t at = 28 + static_cast<std::uint32_t>(texts.size());
      for (const char* p = s; *p; ++p) texts.push_back(static_cast<std::uint8_t>(*p));
      texts.push_back(0);
      return at;
    };
    std::uint32_t infoFlags = 0, localAt = 0, networkAt = 0;
    if (local != nullptr) {
      infoFlags |= 1;
      localAt = text(local);
    }
    if (net != nullptr || device != nullptr) {
      infoFlags |= 2;
      networkAt = 28 + static_cast<std::uint32_t>(texts.size());
      std::vector<std::uint8_t> network(20, 0);
      std::uint32_t networkFlags = (device ? 1u : 0u) | (net ? 2u : 0u);
      std::uint32_t netAt = 0, deviceAt = 0;
      std::vector<std::uint8_t> names;
      auto name = [&names](const char* s) {
        std::uint32_t at = 20 + static_cast<std::uint32_t>(names.size());
        for (const char* p = s; *p; ++p) names.push_back(static_cast<std::uint8_t>(*p));
        names.push_back(0);
        return at;
      };
      if (net) netAt = name(net);
      if (device) deviceAt = name(device);
      Set32(network, 4, networkFlags);
      Set32(network, 8, netAt);
      Set32(network, 12, deviceAt);
      texts.insert(texts.end(), network.begin(), network.end());
      texts.insert(texts.end(), names.begin(), names.end());
    }
    std::uint32_t suffixAt = text(suffix);
    b.resize(info + 28, 0);
    Set32(b, info + 8, infoFlags);
    Set32(b, info + 16, localAt);
    Set32(b, info + 20, networkAt);
    Set32(b, info + 24, suffixAt);
    b.insert(b.end(), texts.begin(), texts.end());
    Set32(b, info, static_cast<std::uint32_t>(b.size() - info));
    return b;
  }

  static void Put16(std::vector<std::uint8_t>& b, std::uint16_t v) {
    b.push_back(v & 0xFF);
    b.push_back(v >> 8);
  }
  static void Put32(std::vector<std::uint8_t>& b, std::uint32_t v) {
    b.resize(b.size() + 4);
    Set32(b, b.size() - 4, v);
  }
  static void Set32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
  }
};

// Drives C:, D: and E: in a temporary folder, the platform files in use,
// the tables reading from `source`, and the letter-case switch that the
// tests' path managers read (`keepCase`, on).
class FilesystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(folder_.path().empty());
    for (const char* drive : {"c", "d", "e"}) ::mkdir(folder_.File(drive).c_str(), 0777);
    plat::SetDriveTable(plat::DriveTable::Parse("C=" + folder_.File("c") + ";D=" + folder_.File("d") +
                                                ";E=" + folder_.File("e")));
    SetSystemFiles(&files_);
    Rebuild();
  }
  void TearDown() override {
    source.domains.clear();
    Rebuild();
    SetSystemFiles(nullptr);
    plat::SetDriveTable(plat::DriveTable::Parse("C=/"));
  }

  void Rebuild() {
    RMapMan::Rebuild(source);
    RLinks::Rebuild(source);
  }
  // Host path of a Windows-style path below the temporary drives: "c/FTP/x".
  std::string Host(const std::string& relative) const { return folder_.File(relative); }
  void MakeFolders(std::initializer_list<const char*> relatives) const {
    for (const char* relative : relatives) {
      std::string path = Host(relative);
      for (std::size_t slash = path.find('/', folder_.path().size() + 1); slash != std::string::npos;
           slash = path.find('/', slash + 1)) {
        ::mkdir(path.substr(0, slash).c_str(), 0777);
      }
      ::mkdir(path.c_str(), 0777);
    }
  }
  void WriteFile(const std::string& relative, const std::vector<std::uint8_t>& bytes) const {
    std::ofstream out(Host(relative), std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  void WriteFile(const std::string& relative, const std::string& text = "x") const {
    std::ofstream(Host(relative)) << text;
  }

  FakeTableSource source;
  bool keepCase = true;
  plat::TestFolder folder_;
  PlatformFiles files_;
};
