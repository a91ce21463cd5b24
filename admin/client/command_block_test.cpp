#include "admin/client/command_block.h"

#include <gtest/gtest.h>

namespace {

using Lines = std::vector<std::string>;

TEST(CommandBlock, Framing) {
  EXPECT_EQ(AdminClientFraming("GETSTATUSINFO", {}), (Lines{" GETSTATUSINFO"}));
  EXPECT_EQ(AdminClientFraming("GETUSERSETUP", {"A", "B", "C"}), (Lines{"-GETUSERSETUP", "-A", "-B", " C"}));
  EXPECT_EQ(AdminClientFraming("SERVERCOMMAND", {"Command=Online"}), (Lines{"-SERVERCOMMAND", " Command=Online"}));
  // A value cannot end its line early and frame a line of its own.
  EXPECT_EQ(AdminClientFraming("SETUSERSETUP", {"Note=a\r\n DELETEUSER", std::string("x\0y", 3)}),
            (Lines{"-SETUSERSETUP", "-Note=a   DELETEUSER", " x y"}));
}

}  // namespace
