// RLinkJudge, RReach: where a session command's file calls are kept
// (plat::FileReach) and how the places host links lead them to are judged.
//
// A host link anywhere below the drive's own folder (a folder on the way,
// the home, a rule's folder, a folder a wildcard matched, the file itself)
// leads only where the account's own access rules, walked as text in
// order, grant the command's right at the place it leads to, spelt on the
// drives, as if the client had named that place itself; a locked session
// only inside its home as well. Elsewhere, and where no drive holds the
// place, the name does not exist for the command. The judge keeps the first
// refusal (the link, where it leads, the rule that refused), so that the
// command's refusal is told once in the domain log, however many names it
// met (a listing of many links).
//
// Example (RETR):
//   RReach reach{"C:\\", RLinkJudge::Make(*security, "wes", 1, RightBit(kSecReadFile), false)};
//   { plat::FileReach scope({reach.folder}, reach.judge); ...open... }
//   RLinkJudge::Refusal told = reach.judge->TakeRefused();   // once
//
// Allows runs on any thread (searches read large folders on helper
// threads); the rest is the server thread's.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_reach.h"
#include "server/boundary/security_request.h"
#include "server/boundary/session_boundary.h"

class RLinkJudge final : public plat::LinkJudge {
 public:
  // home: a locked session's home (a Windows path), outside which no link
  // leads; empty for none. folderTest: null, or the test of a place that is
  // a folder, for the rights a folder's own use needs as well
  // (folderRights).
  RLinkJudge(RSecurityService::PathRuleTest test, std::uint32_t rightTypes, bool anyOne, std::string home = {},
             RSecurityService::PathRuleTest folderTest = {}, std::uint32_t folderRights = 0);

  // A judge of the account's rules for the rights; null when rules decide
  // nothing (no security service, or security off). folderRights: asked as
  // well where the place is a folder (all of them, with rightTypes).
  static std::shared_ptr<RLinkJudge> Make(RSecurityService* security, std::string_view userName, int domainId,
                                          std::uint32_t rightTypes, bool anyOne, std::string home = {},
                                          std::uint32_t folderRights = 0);

  bool Allows(const plat::LinkPlace& at) const override;

  struct Refusal {
    std::string link;   // the link, spelt on a drive where one holds it
    std::string place;  // where it leads, spelt on a drive; empty: no drive holds it
    std::string hostPlace;
    std::string why;    // "the rule C:\x| refuses it", "no rule grants it", ...
    bool folder = false;  // the place is a folder, judged for the folder rights too
  };
  // The first refusal, the first time it is asked for; none when nothing
  // was refused or it was taken before.
  std::optional<Refusal> TakeRefused();
  // The rights a refusal was judged for, in words, for the log line:
  // "read", "list", "remove folders and make folders".
  std::string RightWords(const Refusal& refused) const;

 private:
  RSecurityService::PathRuleTest test_;
  std::uint32_t rightTypes_;
  bool anyOne_;
  std::string home_;
  RSecurityService::PathRuleTest folderTest_;
  std::uint32_t folderRights_;
  mutable std::mutex mu_;
  mutable std::optional<Refusal> refused_;
  mutable bool told_ = false;
};

struct RReach {
  // The folder links below must not lead out of (a Windows path); empty:
  // none holds the command's path.
  std::string folder;
  // The judge of where they lead; null: not judged.
  std::shared_ptr<RLinkJudge> judge;
  // Every drive's own folder instead of folder: a judged session that is
  // not locked in its home may look anywhere on the drives.
  bool everyDrive = false;
};
