// Folder change notifications: waitable handles (sync.h) that become
// signalled when something in a watched folder changes.
//
// A notification is signalled by every change the host reported after it
// was made and before a wait on it began: a wait first takes in what the
// host has queued, so a change that returned before the wait is seen even
// by a wait of 0 ms. It stays signalled until FindNextChangeNotification
// re-arms it; a change that arrived while it was signalled signals it again
// at once on re-arming, so nothing is lost between two waits. Close it with
// FindCloseChangeNotification or CloseHandle; a wait in progress keeps the
// object alive and simply times out.
//
// Example:
//   HANDLE change = FindFirstChangeNotification("C:\\ftp", false,
//       FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_LAST_WRITE);
//   if (change != nullptr && WaitForSingleObject(change, 10000) == WAIT_OBJECT_0) {
//     ...  // the folder changed
//     FindNextChangeNotification(change);
//   }
//   FindCloseChangeNotification(change);
//
// Thread rule: every call may be made from any thread.
#pragma once

#include <string_view>

#include "platform/last_error.h"
#include "platform/sync.h"

namespace plat {

class HeldPlace;

constexpr DWORD FILE_NOTIFY_CHANGE_FILE_NAME = 0x1;   // files created, deleted, renamed
constexpr DWORD FILE_NOTIFY_CHANGE_DIR_NAME = 0x2;    // folders created, deleted, renamed
constexpr DWORD FILE_NOTIFY_CHANGE_ATTRIBUTES = 0x4;  // mode, owner, times set
constexpr DWORD FILE_NOTIFY_CHANGE_SIZE = 0x8;
constexpr DWORD FILE_NOTIFY_CHANGE_LAST_WRITE = 0x10;

// Watches the folder path (a Windows path), with every folder below it when
// watchSubtree is set (at most a few thousand folders; more fail with 8).
// The removal of the folder itself always signals. nullptr on failure: 2 or
// 3 when it does not exist, 267 when it is no folder, 8 when the host can
// watch no more.
HANDLE FindFirstChangeNotification(std::string_view path, bool watchSubtree, DWORD filter);
// The same of a held folder (held_place.h): the folder the place holds,
// where it lies now, without resolving its path again; by path where the
// place holds no folder (no reach holds the path).
HANDLE FindFirstChangeNotification(const HeldPlace& folder, bool watchSubtree, DWORD filter);
bool FindNextChangeNotification(HANDLE change);
bool FindCloseChangeNotification(HANDLE change);

}  // namespace plat
