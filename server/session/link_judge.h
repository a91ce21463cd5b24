// RLinkJudge, RReach: where a session command's file calls are kept
// (plat::FileReach) and how the places host links lead them to are judged.
//
// A host link below the command's reach folder leads only where the
// account's own access rules grant the command's right, as if the client
// had named that place itself; elsewhere the name does not exist for the
// command. The judge keeps the first place it refused, so that the
// command's refusal is told once in the domain log, however many names
// it met (a listing of many links).
//
// Example (RETR):
//   RReach reach{"C:\\d1", RLinkJudge::Make(*security, "wes", 1, RightBit(kSecReadFile), false)};
//   { plat::FileReach scope({reach.folder}, reach.judge); ...open... }
//   std::string place = reach.judge->TakeRefused();   // "C:\d1\private\x", once
//
// Allows runs on any thread (searches read large folders on helper
// threads); the rest is the server thread's.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/file_reach.h"
#include "server/boundary/security_request.h"
#include "server/boundary/session_boundary.h"

class RLinkJudge final : public plat::LinkJudge {
 public:
  RLinkJudge(RSecurityService::PathRuleTest test, std::uint32_t rightTypes, bool anyOne);

  // A judge of the account's rules for the rights; null when rules decide
  // nothing (no security service, or security off).
  static std::shared_ptr<RLinkJudge> Make(RSecurityService* security, std::string_view userName, int domainId,
                                          std::uint32_t rightTypes, bool anyOne);

  bool Allows(std::string_view windowsPath) const override;

  // The first place refused, the first time it is asked for; empty when
  // none was refused or it was taken before.
  std::string TakeRefused();
  // The rights in words, for the log line: "read", "list",
  // "remove folders and make folders".
  std::string RightWords() const;

 private:
  RSecurityService::PathRuleTest test_;
  std::uint32_t rightTypes_;
  bool anyOne_;
  mutable std::mutex mu_;
  mutable std::string refused_;
  mutable bool told_ = false;
};

struct RReach {
  // The folder links below must not lead out of (a Windows path); empty:
  // none holds the command's path.
  std::string folder;
  // The judge of where they lead; null: not judged.
  std::shared_ptr<RLinkJudge> judge;
};
