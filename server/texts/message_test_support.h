// Test support for the message tests: a temporary folder mapped as drive
// C: and helpers that write message files into it (MessageFolder), and the
// stop of the message-file expiry an earlier test left on the shared timer
// (MessageExpiryReset).
//
// One per test fixture; the drive table returns to the environment's at
// the end. Test thread only.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/drive_table.h"
#include "platform/test_folder.h"
#include "server/runtime/confinement.h"
#include "server/texts/message.h"

// A test file's confinement: the folder that holds it.
inline RConfinement OwnFolder(std::string_view path) {
  RConfinement where;
  where.folder = FolderOfWindowsPath(path);
  return where;
}

class MessageFolder {
 public:
  MessageFolder() { plat::SetDriveTable(plat::DriveTable::Parse("C=" + folder_.path())); }
  ~MessageFolder() { plat::SetDriveTable(plat::DriveTable::FromEnvironment()); }
  MessageFolder(const MessageFolder&) = delete;
  MessageFolder& operator=(const MessageFolder&) = delete;

  // Writes content to name in the folder; returns its Windows path C:\name.
  std::string Write(const std::string& name, const std::string& content) const {
    std::ofstream out(folder_.File(name), std::ios::binary | std::ios::trunc);
    out << content;
    EXPECT_TRUE(out.good()) << name;
    return "C:\\" + name;
  }

  // Replaces the content of name by another of the same size and puts the
  // old modification time back, so only a reread can show the change.
  void RewriteUnnoticed(const std::string& name, const std::string& content) const {
    const std::string host = folder_.File(name);
    const auto stamp = std::filesystem::last_write_time(host);
    Write(name, content);
    std::filesystem::last_write_time(host, stamp);
  }

  std::string Host(const std::string& name) const { return folder_.File(name); }

 private:
  plat::TestFolder folder_;
};

// The shared timer lives while any callback is registered, and its due time
// counts on the clock installed when it was made: an expiry left behind by
// an earlier test would keep it on that clock. Declare one before a test's
// fake clock: it stops the expiry at the start and at the end.
class MessageExpiryReset {
 public:
  MessageExpiryReset() { RMessage::StopCacheTimer(); }
  ~MessageExpiryReset() { RMessage::StopCacheTimer(); }
  MessageExpiryReset(const MessageExpiryReset&) = delete;
  MessageExpiryReset& operator=(const MessageExpiryReset&) = delete;
};
