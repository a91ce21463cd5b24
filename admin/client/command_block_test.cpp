#include "admin/client/command_block.h"

#include <gtest/gtest.h>

namespace {

using Lines = std::vector<std::string>;

TEST(CommandBlock, WordsOfEveryType) {
  struct Case {
    std::uint8_t type;
    const char* word;
    const char* line;
  };
  const Case cases[] = {
      {kReqReply, "", ""},           {kReqNotification, "", ""},      {kReqConnect, "", ""},
      {kReqDisconnect, "", ""},      {17, "", ""},                    {24, "", ""},
      {kReqGetStatusInfo, "GETSTATUSINFO", ""},  {kReqGetUserSpyLog, "GETUSERSPYLOG", ""},
      {kReqSetServerSetup, "SETSERVERSETUP", ""}, {kReqMasterWizard, "MASTERWIZARD", ""},
      {kReqGetBanInfo, "GETBANINFO", ""},        {kReqKickUser, "KICKUSER", ""},
      {kReqSendMessage, "SENDMESSAGE", ""},
      {kReqStopNow, "SERVERCOMMAND", "Command=StopNow"},
      {kReqOnline, "SERVERCOMMAND", "Command=Online"},
      {kReqUnBlockIP, "SERVERCOMMAND", "Command=UnBlockIP"},
      {kReqOdbcReload, "SERVERCOMMAND", "Command=ODBCReload"},
      {47, "", ""},
  };
  for (const Case& c : cases) {
    const AdminRequestWord w = RequestWordOf(c.type);
    EXPECT_EQ(w.word, c.word) << int(c.type);
    EXPECT_EQ(w.commandLine, c.line) << int(c.type);
  }
}

TEST(CommandBlock, Framing) {
  EXPECT_EQ(AdminClientFraming("GETSTATUSINFO", {}), (Lines{" GETSTATUSINFO"}));
  EXPECT_EQ(AdminClientFraming("GETUSERSETUP", {"A", "B", "C"}), (Lines{"-GETUSERSETUP", "-A", "-B", " C"}));
  EXPECT_EQ(AdminClientFraming("SERVERCOMMAND", {"Command=Online"}), (Lines{"-SERVERCOMMAND", " Command=Online"}));
  // A value cannot end its line early and frame a line of its own.
  EXPECT_EQ(AdminClientFraming("SETUSERSETUP", {"Note=a\r\n DELETEUSER", std::string("x\0y", 3)}),
            (Lines{"-SETUSERSETUP", "-Note=a   DELETEUSER", " x y"}));
}

}  // namespace
