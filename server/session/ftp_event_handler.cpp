// Loading and calling event-hook libraries.
#include "server/session/ftp_event_handler.h"

#include <cstddef>

#include "server/runtime/external_library.h"
#include "server/runtime/ftps_logger.h"
#include "server/runtime/log_kinds.h"
#include "server/settings/ini_file.h"
#include "server/settings/ini_server_options.h"

// The record is an external interface: its layout must not move.
static_assert(offsetof(REventHookStr, Event) == 0);
static_assert(offsetof(REventHookStr, SubEvent) == 4);
static_assert(offsetof(REventHookStr, SessionID) == 8);
static_assert(offsetof(REventHookStr, User) == 12);
static_assert(offsetof(REventHookStr, ClientIP) == 52);
static_assert(offsetof(REventHookStr, ServerIP) == 68);
static_assert(offsetof(REventHookStr, Duration) == 84);
static_assert(offsetof(REventHookStr, SizeLow) == 88);
static_assert(offsetof(REventHookStr, hWnd) == 92);
static_assert(offsetof(REventHookStr, Msg) == 96);
static_assert(offsetof(REventHookStr, ReplyText) == 104);
static_assert(offsetof(REventHookStr, Text) == 112);
static_assert(offsetof(REventHookStr, Text2) == 624);
static_assert(offsetof(REventHookStr, ServerPort) == 1136);
static_assert(offsetof(REventHookStr, DomainID) == 1140);
static_assert(offsetof(REventHookStr, SizeHigh) == 1144);
static_assert(offsetof(REventHookStr, PostAnswer) == 1152);
// PostAnswer starts at 1152 and fills the last 8 bytes, 1152 + 8 = 1160, so the layout holds for a
// build with 8-byte pointers.
static_assert(sizeof(REventHookStr) == 1160);

namespace {

// Key values are read into 350 bytes, as the list has always been read.
constexpr std::size_t kLibraryNameSize = 350;

// Set by the constructor and cleared by the destructor, with no lock around it.
RFTPEventHandler* g_handler = nullptr;

// Libraries may call this from their own threads; PostMessage is safe there.
int32_t PostHookAnswer(uint32_t hWnd, uint32_t msg, uint32_t sessionId) {
  // The session number travels as wParam and lParam stays 0; the library gets 1 when the message
  // was posted, else 0.
  return plat::PostMessage(hWnd, msg, sessionId, 0) ? 1 : 0;
}

}  // namespace

RFTPEventHandler::RFTPEventHandler(std::string settingsPath, plat::HWND window, plat::UINT answerMessage)
    : settingsPath_(std::move(settingsPath)), window_(window), answerMessage_(answerMessage) {
  // Published before the libraries load, so Instance() already answers while Reload() runs.
  g_handler = this;
  Reload();
}

RFTPEventHandler::~RFTPEventHandler() {
  UnloadLibraries();
  // A handler built later has put itself here; destroying the older one must not clear that.
  if (g_handler == this) g_handler = nullptr;
}

RFTPEventHandler* RFTPEventHandler::Instance() { return g_handler; }

void RFTPEventHandler::Reload() {
  UnloadLibraries();
  LoadLibraries();
}

void RFTPEventHandler::LoadLibraries() {
  // Keeps a repeated call from listing a library twice; after Reload() the list is already empty
  // and this does nothing.
  UnloadLibraries();
  for (const std::string& path : LibraryPaths(RIniFile(settingsPath_).Current())) {
    std::string line;
    const RExternalLibrary library = LoadExternalLibrary(path, {"HandleEventHook"}, line);
    if (library.module != nullptr) {
      libraries_.push_back({library.module, reinterpret_cast<HandleEventHookProc>(library.entry)});
    }
    // Logged for a library left out as well as for a loaded one.
    LogMessage(kLogKindStartUp, line.c_str(), -1);
  }
}

std::vector<std::string> RFTPEventHandler::LibraryPaths(const plat::ProfileText& settings) {
  return RIniFile::ReadList(settings, kExternalSection, "EventHookDLL", kLibraryNameSize);
}

void RFTPEventHandler::UnloadLibraries() {
  // The entry pointers die with their modules, so no Raise() may be under way here.
  for (const REventLibStr& library : libraries_) plat::FreeLibrary(library.module);
  libraries_.clear();
}

// One record passes through the whole chain, so a library sees what those before it wrote there.
// Each answer overwrites the one before: 7 followed by 5 returns 5.
std::uint16_t RFTPEventHandler::Raise(REventHookStr& record) const {
  record.hWnd = window_;
  record.Msg = answerMessage_;
  record.PostAnswer = PostHookAnswer;
  std::uint16_t answer = 0;
  for (const REventLibStr& library : libraries_) {
    answer = library.entry(&record);
    if (answer == VHOOK_SendReplyText || answer == VHOOK_Hold) break;
  }
  return answer;
}
