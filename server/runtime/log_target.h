// RLogTarget: one log file as lines are written to it, opened so that no
// host link made after its name was accepted leads the server to write
// anywhere else.
//
// A name that is a Windows path (C:\d1\dom\logs\d1.log): its folder is
// opened confined as the caller's confinement says (confined_open.h; asked
// for anew at each opening of the folder), and held open; each line then
// opens the file in the held folder with no link followed in its place,
// and a link there is opened confined, as the folder was. The folder is
// opened again kReopenSeconds after it was (or let go by the owner's
// timer by then), and as soon as a line finds it gone (at most once a
// second), so a folder moved or replaced is followed within a minute,
// never through a link that leads out. A host path (set
// only by a System administrator, outside every drive) names a file in a
// folder reached as the host has it, links and all, whose own place holds
// no link to follow.
//
// The file itself is opened and closed for each write, so other programs
// may move or delete it at any time. A file refused for leading out, or
// one this account may not write (another account's file, a folder it may
// not make the file in, a folder that does not exist), makes one note
// (RRefusalMemory: once per cause), which the owner logs once the line at hand has gone everywhere else; the
// owner may also ask at start (Check), before any line is written.
//
//   RLogTarget target("C:\\d1\\dom\\logs\\d1.log", [](std::string_view path) { return where; });
//   target.Append("[1] Tue 07Sep04 14:03:59 - text\n", now);
//   if (std::string note = target.TakeNote(); !note.empty()) LogMessage(kLogKindSystem, note.c_str(), 3);
//
// Shared by the copies of a domain's log client. Server thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "server/runtime/confinement.h"

// plat::FileHandle, spelt out: the platform's file header clashes with
// names beside the settings stores.
namespace plat::internal {
struct FileObject;
}

class RLogTarget {
 public:
  using Confine = std::function<RConfinement(std::string_view windowsPath)>;
  static constexpr std::int64_t kReopenSeconds = 60;

  // name: as the settings give it once its placeholders are replaced.
  // confine: where a Windows path may lead, asked at each opening of its
  // folder.
  RLogTarget(std::string name, Confine confine);

  // For a name that no reach holds: only the folder it lies in now, when
  // the setting is loaded (RConfinement::Marked), or where it is first
  // found when it is made later.
  static Confine WhereItLiesNow(std::string_view name);
  ~RLogTarget();
  RLogTarget(const RLogTarget&) = delete;
  RLogTarget& operator=(const RLogTarget&) = delete;

  // Appends text (a line and its line break) in one write, at the end of
  // the file whoever else writes it. False when the file cannot be opened
  // or written.
  bool Append(std::string_view text, std::int64_t now);
  // Replaces the file's content with text.
  bool Replace(std::string_view text, std::int64_t now);
  // Looks, writing nothing, whether a line could be written now; where
  // this account may not write the file, the note says so (TakeNote).
  void Check(std::int64_t now);

  // Lets go of the folder once it was held kReopenSeconds, so that an idle
  // server holds no descriptor that keeps a file system busy; the next line
  // opens it anew. For the owner's timer.
  void ReleaseHeldFolder(std::int64_t now);

  // The note on why the file was refused, once per cause; empty when there
  // is nothing new to say.
  std::string TakeNote() { return std::exchange(note_, {}); }
  // Whether the file was written since it was last refused; once.
  bool TakeWrittenAgain() { return std::exchange(writtenAgain_, false); }

  const std::string& name() const { return name_; }

 private:
  using Handle = plat::internal::FileObject*;
  // Why no line is written while the file's folder is missing.
  std::string MissingFolderText() const;
  // Writes text to file and closes it; false for a null file.
  static bool WriteAll(Handle file, std::string_view text);
  // The folder held open: opened anew once it was held long enough, and
  // at most once a second while it cannot be.
  bool HoldFolder(std::int64_t now);
  // After a call in the held folder failed with 2: it was removed, and a
  // new one may stand in its place.
  bool HoldNewFolder(std::int64_t now);
  // The file when a link stands in its place: opened confined, as the
  // folder was (never for a host path). access and creation as
  // plat::CreateFile takes them.
  Handle OpenThroughLink(std::uint32_t access, std::uint32_t creation);
  void OpenFolder(std::int64_t now);
  // Why this account may not write the file in the held folder, or make
  // it there: whose it is, its mode and the line that gives it to this
  // account. Empty when nothing stands in the way that the rights show.
  std::string WriteRefusal() const;
  void CloseFolder();
  // Keeps what an open told: a note for a new refusal, the refusals
  // forgotten once the file opens again.
  void Learn(bool opened, const std::string& why);

  std::string name_;
  Confine confine_;
  bool windows_ = false;
  std::string folderPath_;  // the folder part of name_, as written
  std::string leaf_;
  RConfinement where_;                    // as asked for at the last opening of the folder
  Handle folder_ = nullptr;               // held open
  std::int64_t openedAt_ = 0;
  std::int64_t triedAt_ = -1;             // the second of the last try to open the folder
  bool refused_ = false;
  bool writtenAgain_ = false;
  std::string note_;
};
