// Test support for the event hooks: the test's own handle on a copy of the
// probe library, and a fixture with a settings file, a start-up log, an
// answer window and a handler loading the libraries the test names.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/dynamic_library.h"
#include "platform/test_folder.h"
#include "platform/window.h"
#include "server/runtime/ftps_logger.h"
#include "server/session/ftp_event_handler.h"
#include "server/session/ftp_event_stub.h"

// Steers one loaded copy of the probe and reads what it was given.
class HookProbe {
 public:
  explicit HookProbe(const std::string& path) : module_(plat::LoadLibrary(path.c_str())) {
    EXPECT_NE(module_, nullptr) << path;
    setAnswer_ = Bind<void (*)(std::uint16_t, const char*, const char*)>("ProbeSetAnswer");
    calls_ = Bind<int (*)()>("ProbeCalls");
    last_ = Bind<void (*)(unsigned char*)>("ProbeLastRecord");
    post_ = Bind<std::int32_t (*)()>("ProbePostHeldAnswer");
    Bind<void (*)()>("ProbeReset")();
  }
  ~HookProbe() { plat::FreeLibrary(module_); }

  void Answer(std::uint16_t answer, const char* reply = nullptr, const char* text = nullptr) {
    setAnswer_(answer, reply, text);
  }
  int calls() const { return calls_(); }
  std::int32_t PostHeldAnswer() const { return post_(); }

  // The last record as raw bytes, read at the documented offsets.
  std::vector<unsigned char> Bytes() const {
    std::vector<unsigned char> bytes(kRecordSize);
    last_(bytes.data());
    return bytes;
  }
  std::uint32_t U32(std::size_t offset) const {
    const std::vector<unsigned char> b = Bytes();
    return b[offset] | b[offset + 1] << 8 | b[offset + 2] << 16 | static_cast<std::uint32_t>(b[offset + 3]) << 24;
  }
  std::uint64_t U64(std::size_t offset) const { return U32(offset) | std::uint64_t{U32(offset + 4)} << 32; }
  std::string CText(std::size_t offset, std::size_t size) const {
    const std::vector<unsigned char> b = Bytes();
    const std::string text(reinterpret_cast<const char*>(b.data() + offset), size);
    return text.substr(0, text.find('\0'));
  }
  // Whether needle appears anywhere in the last record.
  bool Contains(const std::string& needle) const {
    const std::vector<unsigned char> b = Bytes();
    return std::search(b.begin(), b.end(), needle.begin(), needle.end()) != b.end();
  }

  static constexpr std::size_t kRecordSize = 1160;

 private:
  template <typename F>
  F Bind(const char* name) {
    return reinterpret_cast<F>(plat::GetProcAddress(module_, name));
  }

  plat::HMODULE module_;
  void (*setAnswer_)(std::uint16_t, const char*, const char*);
  int (*calls_)();
  void (*last_)(unsigned char*);
  std::int32_t (*post_)();
};

class EventHookFixture : public ::testing::Test {
 protected:
  static constexpr plat::UINT kAnswerMessage = 1031;

  EventHookFixture() : logger_(0, StartUpLogPath(folder_.path()), false) {
    first_ = folder_.File("first.so");
    second_ = folder_.File("second.so");
    std::filesystem::copy_file(EVENT_HOOK_PROBE, first_);
    std::filesystem::copy_file(EVENT_HOOK_PROBE, second_);
    window_ = plat::CreateWindow([this](plat::HWND, plat::UINT msg, plat::WPARAM w, plat::LPARAM) -> plat::LRESULT {
      if (msg == kAnswerMessage) answers_.push_back(w);
      return 0;
    });
  }
  ~EventHookFixture() override {
    handler_.reset();
    plat::DestroyWindow(window_);
  }

  // Writes the settings file with these EventHookDLL values (an empty one
  // ends the list) and builds the handler over it.
  void Load(const std::vector<std::string>& libraries) {
    std::ofstream ini(folder_.File("VeltoDaemon.ini"));
    ini << "[EXTERNAL]\n";
    for (std::size_t i = 0; i < libraries.size(); ++i) ini << "EventHookDLL" << i + 1 << "=" << libraries[i] << "\n";
    ini.close();
    handler_.reset();
    handler_ = std::make_unique<RFTPEventHandler>(folder_.File("VeltoDaemon.ini"), window_, kAnswerMessage);
  }

  std::vector<std::string> StartUpLog() const {
    std::vector<std::string> lines;
    std::ifstream in(logger_.startUpLogPath());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  plat::TestFolder folder_;
  RFTPSLogger logger_;
  std::string first_;
  std::string second_;
  plat::HWND window_ = 0;
  std::vector<plat::WPARAM> answers_;  // wParam of every answer message
  std::unique_ptr<RFTPEventHandler> handler_;
};
