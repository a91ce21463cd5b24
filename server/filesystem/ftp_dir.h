// RFTPDir: reads one folder as a session sees it. Besides the real entries
// of the folder it gives the mapped names and the links that show there
// (the session's lookups), and shortcut files as links under their name
// without ".lnk". ReadNext applies the letter-case switch, hides hidden
// entries on request, asks whether the user may list each entry (a real
// entry of a folder that a host link led to also where it lies), and keeps
// a session locked in its home from seeing links that lead outside it.
//
// Example:
//   RFTPDir reader(user, window, serverAddress, sessionNr, hideHidden, paths, &AskListRight);
//   reader.SetDirectory(RPathPair{"C:\\FTP\\Bob\\*.*", "/"});
//   std::string name;
//   RStatStruc status;
//   while (reader.ReadNext(name, 256, &status)) { ... }
//
// Owned by its caller (the listing engine, SITE INDEX, the case matching
// of the resolver); pathManager must outlive it. Server thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/window.h"
#include "server/filesystem/dir_list.h"
#include "server/filesystem/path_manager.h"

enum RFTPDirStage : std::int32_t { MappedFirst = 0, MappedNext = 1, LinksFirst = 2, LinksNext = 3, RealEntries = 4 };

// The list-right question (may userName list realPath?), answered by the
// security layer as the session (sessionNr) asks its own questions; the
// reader's maker passes it.
using ListRightQuestion = bool (*)(std::string_view userName, std::string_view serverAddress, std::int32_t domainId,
                                   std::uint32_t sessionNr, std::string_view realPath);

class RFTPDir : public RDirList {
 public:
  // ownerWindow 0: no rights questions are asked; otherwise listRight is
  // asked for each entry, and with none every entry is refused. userName is
  // cut to 39 characters, serverAddress to 15. sessionNr: the number of
  // the session that lists, which every question carries.
  RFTPDir(std::string_view userName, plat::HWND ownerWindow, std::string_view serverAddress, std::uint32_t sessionNr,
          bool hideHidden, RPathManager& pathManager, ListRightQuestion listRight);
  ~RFTPDir() override;

  void SetPattern(std::string_view pattern) override;
  void Close() override;
  // pair.real is a search pattern (folder\*.* or folder\name); pair.virt
  // is the folder as the client sees it, the base of relative link
  // destinations.
  virtual void SetDirectory(const RPathPair& pair);

  // The next entry the user may see: its name cut to size - 1 (size taken
  // as at most 2048) and, when status is not null, its status record.
  bool ReadNext(std::string& name, std::size_t size, RStatStruc* status);
  // One step of the merge: mapped names, links, then real entries; no
  // letter case, hiding or rights.
  bool NextRawEntry(std::string& name, RPathPair& entryPair, std::size_t size, bool& hidden, RStatStruc* status);

  RFTPDirStage stage() const { return stage_; }
  // Whether names keep their letter case, as the session's paths do.
  bool keepCase() const { return pathManager_.keepCase(); }

 private:
  void LinkEntry(const std::string& destination, RPathPair& entryPair, RStatStruc* status);
  bool MayList(std::string_view realPath) const;
  // folder\name in entryPath_.
  const std::string& EntryPath(const std::string& folder, const std::string& name);
  // The list right of a real entry at each place of a folder read through
  // a host link (RDirList::places).
  bool MayListWhereItLies(const std::string& name);

  RPathManager& pathManager_;
  RFTPDirStage stage_ = MappedFirst;
  plat::HWND ownerWindow_ = 0;
  ListRightQuestion listRight_ = nullptr;
  std::string userName_;
  std::string serverAddress_;
  std::uint32_t sessionNr_ = 0;
  bool hideHidden_ = false;
  std::string virtualFolder_;
  // Kept between entries so that reading a folder does not allocate for
  // each: the buffer real entries are read into, the path of the entry
  // whose list right is asked.
  std::string nameBuffer_;
  std::string entryPath_;
};
