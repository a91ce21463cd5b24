/*
 * Runs the handler against real shared libraries and checks which are loaded, how far an event
 * travels along the chain and when the global instance exists. The fixture's Load builds the
 * handler from a list of library paths, and a HookProbe on a library sets its answer and counts
 * its calls. The start-up log is the evidence for libraries that were left out.
 */
#include "server/session/ftp_event_handler.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include "server/session/event_hook_test_fixture.h"

namespace {

using HookHandlerTest = EventHookFixture;

bool HasLine(const std::vector<std::string>& lines, const std::string& text) {
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
}

TEST_F(HookHandlerTest, BadLibrariesAreLoggedAndSkipped) {
  const std::string missing = folder_.File("missing.so");
  // libz exports no HandleEventHook; by its real path, since a server run
  // as root loads a library only by a full path without links.
  plat::HMODULE zlib = plat::LoadLibrary("libz.so.1");
  ASSERT_NE(zlib, nullptr);
  // The path comes from the module that holds zlibVersion, so the test need not know where the
  // system keeps libz.
  const std::string noEntry = plat::ModuleFileNameOf(plat::GetProcAddress(zlib, "zlibVersion"));
  plat::FreeLibrary(zlib);
  // The empty key ends the list.
  Load({missing, noEntry, "libz.so.1", first_, "", second_});
  // Only first_ remains: the missing file and both spellings of libz fail, and second_ stands
  // behind the empty key.
  ASSERT_EQ(handler_->size(), 1u);
  const std::vector<std::string> log = StartUpLog();
  EXPECT_TRUE(HasLine(log, "PROBLEM: Cannot find/load DLL " + missing +
                               " (can also happen if the DLL uses other DLLs which are not available)"));
  EXPECT_TRUE(HasLine(log, "PROBLEM: Cannot find entry point in DLL " + noEntry + " - Is it a DLL for use with Velto?"));
  // The bare name is refused for its form when run as root; otherwise it loads and fails on the
  // entry point.
  EXPECT_TRUE(HasLine(log, ::geteuid() == 0 ? "PROBLEM: DLL libz.so.1 not loaded: run as root, the server loads only "
                                              "root's own library: libz.so.1 is not a full path"
                                            : "PROBLEM: Cannot find entry point in DLL libz.so.1 - Is it"));
  EXPECT_TRUE(HasLine(log, "Loaded external DLL " + first_));
  // No line at all names second_, so it was not even tried.
  EXPECT_FALSE(HasLine(log, second_));

  HookProbe probe(first_);
  REventHookStr record{};
  record.Event = VHOOK_Connect;
  EXPECT_EQ(handler_->Raise(record), 0);
  EXPECT_EQ(probe.calls(), 1);
  // The handler fills in where a held answer goes.
  EXPECT_EQ(record.hWnd, window_);
  EXPECT_EQ(record.Msg, kAnswerMessage);
  EXPECT_NE(record.PostAnswer, nullptr);
}

TEST_F(HookHandlerTest, ChainStopsAtReplyOrHold) {
  Load({first_, second_});
  HookProbe one(first_);
  HookProbe two(second_);
  struct Case {
    std::uint16_t first;
    // With a first answer of 7 the second library is still called and its 5 is returned; a reply
    // or hold answer comes back itself and the second is not called.
    int secondCalls;
  } const cases[] = {{0, 1}, {7, 1}, {VHOOK_SendReplyText, 0}, {VHOOK_Hold, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first);
    one.Answer(c.first);
    two.Answer(5);
    // The probe's count runs on across the cases, so each one compares with the count before it.
    const int before = two.calls();
    REventHookStr record{};
    record.Event = VHOOK_Command;
    EXPECT_EQ(handler_->Raise(record), c.secondCalls ? 5 : c.first);
    EXPECT_EQ(two.calls() - before, c.secondCalls);
  }
}

TEST_F(HookHandlerTest, InstanceLivesWithTheHandler) {
  EXPECT_EQ(RFTPEventHandler::Instance(), nullptr);
  Load({});
  EXPECT_EQ(RFTPEventHandler::Instance(), handler_.get());
  EXPECT_TRUE(handler_->empty());
  REventHookStr record{};
  EXPECT_EQ(handler_->Raise(record), 0);
  // Destroying the handler is what clears the instance.
  handler_.reset();
  EXPECT_EQ(RFTPEventHandler::Instance(), nullptr);
}

}  // namespace
