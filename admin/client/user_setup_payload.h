// RUserSetupPayload, RGroupSetupPayload: the settings of one account or
// group, with their GETUSERSETUP / GETGROUPSETUP readers and SETUSERSETUP
// / SETGROUPSETUP writers.
// Owner: the user or group node. Thread rule: the user-interface thread;
// the readers and writers are pure and run on any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "admin/client/command_block.h"
#include "admin/client/node_tree.h"

// The figures sessions book onto an account as they store and fetch, on
// this server or on another sharing its store.
struct RBookedFigures {
  float RatiosCredit = 0;
  std::int64_t QuotaCurrent = 0;
};

class RUserSetupPayload : public RPayload {
 public:
  using RPayload::RPayload;  // with the defaults of a new account
  bool local = false;
  std::string Password;  // as the server reported it; "<<Encrypted>>" keeps the stored one
  std::string HomeDir, LoginMesFile;
  std::string oldName;   // set by the account page on a rename
  bool Disable = false, NeedSecure = false, RelPaths = false, HideHidden = false, AlwaysAllowLogin = false,
       ChangePassword = false, QuotaEnable = false;
  bool EncryptPasswords = true;  // read, never sent
  std::int32_t MaxUsersLoginPerIP = -1, SpeedLimitUp = 0, SpeedLimitDown = 0, MaxNrUsers = -1,
               IdleTimeOut = 600, SessionTimeOut = 0, RatioUp = 1, RatioDown = 1;
  std::int64_t Expire = 0;  // seconds since 1970; 0 never
  float RatiosCredit = 0;
  std::int64_t QuotaCurrent = 0, QuotaMaximum = 0;
  // The booked figures as the server last held them: as read, or as a save
  // stored them. A save carries a figure only when it differs from these,
  // so that saving another field writes nothing back over what was booked
  // meanwhile.
  RBookedFigures stored;
  std::uint8_t Maintenance = 0;   // 0 None, 1 System, 2 Group, 3 Domain, 4 ReadOnly
  std::uint8_t PasswordType = 0;  // 0 Regular, 1 OTP S/KEY MD4, 2 OTP S/KEY MD5
  std::uint8_t Ratios = 0;        // 0 None, 1 FilesPerSession, 2 BytesPerSession, 3 FilesOverall, 4 BytesOverall
  std::vector<std::string> Access, IPAccess, Group, Note, GroupAccess, GroupIPAccess;
};

class RGroupSetupPayload : public RPayload {
 public:
  using RPayload::RPayload;
  bool local = false;
  std::string oldName;
  std::vector<std::string> Access, IPAccess, Note;
};

// The payloads 200 replies to GETUSERSETUP and GETGROUPSETUP describe;
// null for another code.
std::unique_ptr<RUserSetupPayload> ParseUserSetup(const FTPCommandBlock& reply);
std::unique_ptr<RGroupSetupPayload> ParseGroupSetup(const FTPCommandBlock& reply);
// The lines of SETUSERSETUP / SETGROUPSETUP after the scope lines; a
// booked figure is among them only when it differs from the stored one.
std::vector<std::string> UserSetupLines(const RUserSetupPayload& payload);
// The payload's booked figures are what the server holds: after a read,
// or after a save the server took.
void KeepFiguresAsStored(RUserSetupPayload& payload);
std::vector<std::string> GroupSetupLines(const RGroupSetupPayload& payload);
// The ratio credit as sent: shortest form, at most 15 digits, '.' always.
std::string FormatCredit(float credit);
