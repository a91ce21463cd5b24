/*
 * The tests drive the server settings page inside the fixture's main window, where the model
 * records requests as strings and dialogs records message boxes and beeps and supplies the
 * answers. Each test begins with Open, which logs in, selects the settings node, delivers a
 * payload and returns the page showing it. A test then changes boxes or the payload, calls the
 * page's methods, and compares the boxes, the payload and the recorded requests. Enabled controls
 * and the refresh timer are brought up to date at idle, so RunIdle has to come before checks on
 * them.
 */
#include "admin/ui/server_setup_page.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTabWidget>
#include <QTreeWidget>

#include "admin/client/server_setup_payload.h"
#include "admin/ui/test_fixture.h"

namespace adminui {
namespace {

// Holds the node and payload of the page opened last. A test may call Open several times; each
// call replaces both, so values read afterwards belong to the newest page.
class ServerSetupPageTest : public WindowTest {
 protected:
  // A server (0: the local one) logged in at level, its settings node's
  // page shown on a payload the test may preset.
  RServerSetupPage* Open(int level = 1, const std::function<void(RServerSetupPayload&)>& preset = {},
                         std::int32_t server = 0) {
    // Within this method the name hides the local whose service and filesFolder a later test sets.
    const std::int32_t local = server != 0 ? server : Find(Root(), "<< Local Server >>");
    LogIn(local, {"Main"}, level);
    settingsNode = Find(local, "Settings");
    Select(settingsNode);
    model->DeliverPayload(settingsNode);
    // Fetched only after DeliverPayload, and borrowed from the model. Tests keep using this
    // pointer after Apply to see what the page wrote.
    payload = dynamic_cast<RServerSetupPayload*>(model->GetPayload(settingsNode));
    payload->local = server == 0;
    payload->AntiHammerBlock = 300;  // as a server sends it
    // The preset runs after the defaults above, so it can override them: the Restore test replaces
    // the 300 with 90. It also has to run before the events are drained, because the page must
    // show the preset values without a further Restore.
    if (preset) preset(*payload);
    desktop::DrainEvents();
    // The cast gives null when the window shows another kind of page, which callers can test for.
    return dynamic_cast<RServerSetupPage*>(window->page());
  }
  // What a subject typed for a server that reports no certificate is
  // answered with; empty when nothing or more than one box was shown.
  std::string AdviceForASubject(RServerSetupPage* page) {
    // Messages from opening the page or from an earlier call must not count towards the single box
    // expected below.
    dialogs.messages.clear();
    if (!page) return {};
    // All seven subject fields are filled, here and with the country below. A partly filled
    // subject would be refused by Apply with a different message, and the advice would not be
    // reached.
    for (const char* box : {"SSLCommonEdt", "SSLEMailEdt", "SSLOrgEdt", "SSLUnitEdt", "SSLCityEdt", "SSLStateEdt"})
      page->edit(box)->setText(QStringLiteral("x"));
    page->edit("SSLCountryEdt")->setText(QStringLiteral("NL"));
    page->SetModified();
    // Apply has to succeed even though the subject is not taken: the advice is a warning, not a
    // refusal.
    if (!page->Apply() || dialogs.messages.size() != 1) return {};
    return dialogs.messages[0].text.toStdString();
  }
  // Counts the save requests for the current settings node over the whole recorded list, adding
  // each comparison as 0 or 1. The list carries over between the cases of a loop, so tests compare
  // the count before and after Apply. Open must have run, since it sets the node number that is
  // matched.
  int Saves() const {
    int n = 0;
    for (const std::string& r : model->requests) n += r == "save " + std::to_string(settingsNode) + " 0";
    return n;
  }
  std::int32_t settingsNode = 0;
  RServerSetupPayload* payload = nullptr;
};

TEST_F(ServerSetupPageTest, RestoreShowsThePayloadInTheBoxesUnits) {
  RServerSetupPage* page = Open(1, [](RServerSetupPayload& p) {
    p.SpeedLimitUp = 1536;
    p.SpeedLimitDown = 100;
    p.MaxNrUsers = -1;
    p.AntiHammerBlock = 90;
    p.PASVPortStart = 1000;
    p.PASVPortRange = 50;
    p.SocketRcvBuffer = 0;
    p.SocketSndBuffer = 4096;
    p.DirCacheHitRate = 42;
    p.OpenFilesUploadMode = 7;
    p.OpenFilesDownloadMode = 1;
    p.CertCountry = "DE";
  });
  ASSERT_TRUE(page);
  struct Case {
    const char* box;
    const char* shown;
  } cases[] = {
      {"UpSpeedEdit", "1.5"},       {"DownSpeedEdit", "0.09765625"}, {"MaxUsersEdit", ""},
      {"HammerBlockEdit", "1"},     {"PasvLowEdt", "1000"},          {"PasvHighEdt", "1049"},
      {"RcvBufEdit", ""},           {"SndBufEdit", "4096"},          {"DirMaskEdit", "rwxrwxrwx"},
      {"SSLCountryEdt", "DE"},      {"PacketTOutEdit", "300"},
  };
  for (const Case& c : cases) EXPECT_EQ(page->edit(c.box)->text().toStdString(), c.shown) << c.box;
  // Restore writes the rate with a space before the percent sign; a cache report, tested further
  // down, writes it without one.
  EXPECT_EQ(page->hitLabel()->text().toStdString(), "42 %");
  EXPECT_TRUE(page->radio("OpenSharedRadio")->isChecked()) << "an unknown upload mode shows full access";
  EXPECT_TRUE(page->radio("OpenDownReadRadio")->isChecked());
  EXPECT_FALSE(page->IsModified());
}

// The reverse of the Restore test: each case types into one or two boxes, applies, and reads the
// converted value back from the payload through its own lambda.
TEST_F(ServerSetupPageTest, ApplyConvertsEachBoxIntoThePayload) {
  struct Case {
    const char* box;
    const char* typed;
    const char* box2;  // a second box typed with it, or nullptr
    const char* typed2;
    std::function<std::string(const RServerSetupPayload&)> got;
    const char* want;
  };
  const auto n = [](std::int32_t v) { return std::to_string(v); };
  // Joins start and count so that one string checks both. The typed ends are inclusive, cut to
  // whole numbers and held to port 65535: 300.7 to 304.2 gives 300 to 304, five ports, and 65530
  // to 65560 gives six. The count stops at 50, as for 1000 to 1100, and is 1 when the last port is
  // blank or below the first. A first port of 0 or blank gives 0+0, whatever the last port is.
  const auto pasv = [](const RServerSetupPayload& p) {
    return std::to_string(p.PASVPortStart) + "+" + std::to_string(p.PASVPortRange);
  };
  // Speeds are multiplied by 1024 and cut, not rounded: 1.0009 gives 1024.92 and is stored as
  // 1024. A blank or negative speed becomes -1, as does a blank send buffer. A mask is put in
  // small letters, and one that is empty or malformed becomes rwxrwxrwx. Letters may be left out
  // in any group, so r-x-w---- is kept as typed.
  const Case cases[] = {
      {"UpSpeedEdit", "0.5", nullptr, nullptr, [&](auto& p) { return n(p.SpeedLimitUp); }, "512"},
      {"UpSpeedEdit", "-3", nullptr, nullptr, [&](auto& p) { return n(p.SpeedLimitUp); }, "-1"},
      {"DownSpeedEdit", " ", nullptr, nullptr, [&](auto& p) { return n(p.SpeedLimitDown); }, "-1"},
      {"DownSpeedEdit", "1.0009", nullptr, nullptr, [&](auto& p) { return n(p.SpeedLimitDown); }, "1024"},
      {"MaxUsersEdit", " 12 ", nullptr, nullptr, [&](auto& p) { return n(p.MaxNrUsers); }, "12"},
      {"HammerBlockEdit", "2", nullptr, nullptr, [&](auto& p) { return n(p.AntiHammerBlock); }, "120"},
      {"PasvLowEdt", "1000", "PasvHighEdt", "1100",
       pasv, "1000+50"},
      {"PasvLowEdt", "2000", "PasvHighEdt", "",
       pasv, "2000+1"},
      {"PasvLowEdt", "2000", "PasvHighEdt", "1990",
       pasv, "2000+1"},
      {"PasvLowEdt", "70000", "PasvHighEdt", "70010",
       pasv, "65535+1"},
      {"PasvLowEdt", "65530", "PasvHighEdt", "65560",
       pasv, "65530+6"},
      {"PasvLowEdt", "0", "PasvHighEdt", "10",
       pasv, "0+0"},
      {"PasvLowEdt", "300.7", "PasvHighEdt", "304.2",
       pasv, "300+5"},
      {"PasvLowEdt", "", "PasvHighEdt", "5000",
       pasv, "0+0"},
      {"DirMaskEdit", "RW-R--R--", nullptr, nullptr, [&](auto& p) { return p.DirListMask; }, "rw-r--r--"},
      {"DirMaskEdit", "", nullptr, nullptr, [&](auto& p) { return p.DirListMask; }, "rwxrwxrwx"},
      {"DirMaskEdit", "abc", nullptr, nullptr, [&](auto& p) { return p.DirListMask; }, "rwxrwxrwx"},
      {"DirMaskEdit", "r-x-w----", nullptr, nullptr, [&](auto& p) { return p.DirListMask; }, "r-x-w----"},
      {"SndBufEdit", "", "RcvBufEdit", "65535",
       [&](auto& p) { return n(p.SocketSndBuffer) + "/" + n(p.SocketRcvBuffer); }, "-1/65535"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.box) + "=" + c.typed);
    // A fresh page for each case keeps text typed in the previous one out of this one.
    RServerSetupPage* page = Open();
    page->edit(c.box)->setText(c.typed);
    if (c.box2) page->edit(c.box2)->setText(c.typed2);
    EXPECT_TRUE(page->IsModified());
    // Taken after Open, so that only requests made by Apply make the difference.
    const int before = Saves();
    ASSERT_TRUE(page->Apply()) << (dialogs.messages.empty() ? "" : dialogs.messages[0].text.toStdString());
    EXPECT_EQ(Saves(), before + 1);
    EXPECT_TRUE(dialogs.messages.empty());
    EXPECT_EQ(c.got(*payload), c.want);
    window->ClosePage();
  }
}

// A refused box must leave everything as it was: nothing is saved, the page stays modified, and
// exactly one message appears. The cases tell three rules apart: blank or a number, a whole number
// of at least 1, and a subject with no gaps. So 1.5 is refused for users though a speed may have a
// fraction, and a blank hammer period is refused though a blank speed is not.
TEST_F(ServerSetupPageTest, RefusedBoxesStopApplyWithTheirTextOnTheirTab) {
  struct Case {
    const char* box;
    const char* typed;
    const char* message;
  } cases[] = {
      {"UpSpeedEdit", "fast", "Please specify a number or leave entry blank."},
      {"MaxUsersEdit", "1.5", "Please specify a number or leave entry blank."},
      {"HammerTimesEdit", "0", "Please specify a positive number."},
      {"HammerPeriodEdit", "", "Please specify a positive number."},
      {"CacheTimeEdit", "-5", "Please specify a positive number."},
      {"PacketTOutEdit", "2x", "Please specify a positive number."},
      {"PasvHighEdt", "12a", "Please specify a number or leave entry blank."},
      {"RcvBufEdit", "big", "Please specify a number or leave entry blank."},
      {"SSLCommonEdt", "ftp.example.com", "Please enter a value for this entry."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.box);
    RServerSetupPage* page = Open();
    // Starting from the first tab means that a box on another tab passes the check below only if
    // Apply itself brought that tab to the front.
    page->tabs()->setCurrentIndex(0);
    page->edit(c.box)->setText(c.typed);
    // Open may leave messages of its own, and the count below must cover Apply alone.
    dialogs.messages.clear();
    const int before = Saves();
    EXPECT_FALSE(page->Apply());
    EXPECT_EQ(Saves(), before);
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_EQ(dialogs.messages[0].text.toStdString(), c.message);
    EXPECT_EQ(dialogs.beeps.back(), MessageKind::kWarning);
    // A lone certificate field sends the user to the next empty one.
    const char* focused = std::string_view(c.box) == "SSLCommonEdt" ? "SSLEMailEdt" : c.box;
    // Compares the visible tab with the box the user has to correct, which for the lone
    // certificate field is the e-mail box and not the one typed in.
    EXPECT_TRUE(page->tabs()->currentWidget()->isAncestorOf(page->edit(focused)));
    EXPECT_TRUE(page->IsModified());
    // Puts the payload's values back so that the page is not closed with the refused text still in
    // it.
    page->Restore();
    window->ClosePage();
  }
}

TEST_F(ServerSetupPageTest, CertificateFieldsGoAllOrNoneAndTheCountryInCapitals) {
  RServerSetupPage* page = Open(1, [](RServerSetupPayload& p) { p.certificate = true; });
  const char* boxes[] = {"SSLCommonEdt", "SSLEMailEdt", "SSLOrgEdt", "SSLUnitEdt", "SSLCityEdt", "SSLStateEdt",
                         "SSLCountryEdt"};
  // The spaces around the letter show that the values are trimmed before they are stored.
  for (const char* box : boxes) page->edit(box)->setText(QStringLiteral(" v "));
  page->edit("SSLCountryEdt")->setText(QStringLiteral("nl"));
  ASSERT_TRUE(page->Apply());
  EXPECT_EQ(payload->CertCommon, "v");
  EXPECT_EQ(payload->CertEmail, "v");
  EXPECT_EQ(payload->CertCountry, "NL");
  // The capitals are written back to the box too, so the page shows what was stored.
  EXPECT_EQ(page->edit("SSLCountryEdt")->text().toStdString(), "NL");
  EXPECT_TRUE(dialogs.messages.empty()) << "a server with a certificate takes the subject";
  // All emptied again is fine.
  for (const char* box : boxes) page->edit(box)->clear();
  // An empty subject counts as complete, so it passes the same check that refuses a partly filled
  // one.
  ASSERT_TRUE(page->Apply());
  EXPECT_EQ(payload->CertCommon, "");
}

// Goes through real focus changes, key presses and a button click instead of setText and Apply, so
// the checks made on leaving a box take part as well.
TEST_F(ServerSetupPageTest, SubjectTypedForAServerWithoutCertificateIsNotAppliedAndSaysWhy) {
  RServerSetupPage* page = Open();  // the server's reply held no subject
  ASSERT_TRUE(page);
  // Qt gives keyboard focus to widgets of the active window, so the window is activated before the
  // boxes are focused.
  window->activateWindow();
  page->tabs()->setCurrentIndex(1);  // "SSL Certificate"
  const std::pair<const char*, const char*> typed[] = {
      {"SSLCommonEdt", "ftp.example.com"}, {"SSLEMailEdt", "admin@example.com"}, {"SSLOrgEdt", "Example"},
      {"SSLUnitEdt", "FTP"},               {"SSLCityEdt", "Utrecht"},             {"SSLStateEdt", "Utrecht"},
      {"SSLCountryEdt", "nl"}};
  for (const auto& [box, text] : typed) {
    // Moving on makes the previous box lose focus while the subject is still incomplete. The
    // single message expected at the end shows that this does not raise a complaint during typing.
    page->edit(box)->setFocus();
    QTest::keyClicks(page->edit(box), QString::fromUtf8(text));
  }
  page->edit("MaxUsersEdit")->setText(QStringLiteral("7"));  // a setting beside it
  // The button's state follows the edits at idle. Without this call it could still be disabled,
  // and a click on a disabled button does nothing.
  window->RunIdle();
  auto* apply = page->findChild<QPushButton*>(QStringLiteral("ApplyBtn"));
  ASSERT_TRUE(apply && apply->isEnabled());
  QTest::mouseClick(apply, Qt::LeftButton);

  ASSERT_EQ(dialogs.messages.size(), 1u);
  const std::string text = dialogs.messages[0].text.toStdString();
  EXPECT_EQ(dialogs.messages[0].kind, MessageKind::kWarning);
  EXPECT_EQ(dialogs.beeps.back(), MessageKind::kWarning);
  // The folder named is where this server looks: its program's folder.
  for (const char* part : {"subject was not applied", "reports no certificate", "makes no first", "openssl req",
                           "in /opt/velto, beside the settings file the server runs on", "-keyout '/opt/velto/VirezIrez.key'",
                           "-out '/opt/velto/VirezIrez.crt'", "restart the server"})
    EXPECT_NE(text.find(part), std::string::npos) << part;
  // The rejected subject is cleared from the boxes as well as kept out of the payload, so the page
  // agrees with what was saved and can count as unmodified.
  for (const auto& [box, text] : typed) EXPECT_EQ(page->edit(box)->text().toStdString(), "") << box;
  EXPECT_EQ(payload->CertCommon, "");
  EXPECT_EQ(payload->CertCountry, "");
  EXPECT_EQ(payload->MaxNrUsers, 7) << "the other settings go to the server";
  EXPECT_EQ(Saves(), 1);
  EXPECT_FALSE(page->IsModified());
}

// Run as the service, the server looks in its state folder, and the pair
// is made there as the service's account; a remote server's folder is
// the one its start-up log names.
TEST_F(ServerSetupPageTest, NoCertificateAdviceNamesTheFolderTheServerLooksIn) {
  // Set before Open, so the page sees a server running as a service when it composes the advice.
  local.service = true;
  local.filesFolder = "/var/lib/velto/";
  const std::string text = AdviceForASubject(Open());
  for (const char* part : {"in /var/lib/velto, beside the settings file the server runs on, where it looks for them",
                           "runuser -u velto -- openssl req", "-keyout '/var/lib/velto/VirezIrez.key'",
                           "systemctl restart Velto"})
    EXPECT_NE(text.find(part), std::string::npos) << part << " in " << text;
  EXPECT_EQ(text.find("program folder"), std::string::npos) << text;

  // A remote server's folder is told by the one rule: beside the settings
  // file it runs on, whoever started it.
  window->ClosePage();
  // The local service settings from above are still in force, which gives the last check its
  // meaning: their folder must not turn up in the advice for a remote server.
  const std::string remote = AdviceForASubject(Open(1, {}, Find(Root(), "office")));
  // An empty string would pass both checks below that a text is absent, so the test stops here if
  // no advice came.
  ASSERT_FALSE(remote.empty());
  EXPECT_NE(remote.find("the folder of the settings file it runs on"), std::string::npos) << remote;
  EXPECT_EQ(remote.find("when it runs as a service"), std::string::npos) << remote;
  EXPECT_EQ(remote.find("/var/lib/velto"), std::string::npos) << "not the local server's folder: " << remote;
}

// The stored view is the auto refresh flag followed by six column widths. It lives in the
// administrator's own settings, so Apply writes it even when there is nothing to send to the
// server.
TEST_F(ServerSetupPageTest, ApplyWithoutChangesSendsNothingButKeepsTheListView) {
  // Written before Open, because the page takes its view from the settings when it opens.
  settings.WriteString("DirCacheView", "1|5|40|50|140|75|100");
  RServerSetupPage* page = Open();
  EXPECT_TRUE(page->check("AutoChk")->isChecked());
  EXPECT_EQ(page->cacheList()->columnWidth(0), 20) << "a stored width below 20 is raised";
  EXPECT_EQ(page->cacheList()->columnWidth(3), 140);
  page->cacheList()->setColumnWidth(4, 90);
  page->check("AutoChk")->setChecked(false);
  EXPECT_FALSE(page->IsModified()) << "auto refresh is not a server setting";
  ASSERT_TRUE(page->Apply());
  EXPECT_EQ(Saves(), 0);
  // The flag is now 0, the first width is the raised 20 rather than the stored 5, and the fifth is
  // the 90 set above. The others come back unchanged.
  EXPECT_EQ(settings.ReadString("DirCacheView"), "0|20|40|50|140|90|100");
  window->ClosePage();

  // Six fields or fewer leave the design values.
  settings.WriteString("DirCacheView", "1|60|60|60|60|60");
  page = Open();
  // A short string is ignored as a whole: even its leading 1, which would tick the box, has no
  // effect.
  EXPECT_FALSE(page->check("AutoChk")->isChecked());
  EXPECT_EQ(page->cacheList()->columnWidth(0), 40);
}

TEST_F(ServerSetupPageTest, CacheReportFillsSortsAndFollowsTheEnableBox) {
  RServerSetupPage* page = Open();
  const std::string node = std::to_string(settingsNode);
  EXPECT_EQ(model->requests.back(), "request " + node + " 14") << "the report is asked for on opening";
  payload->DirCacheHitRate = 42;
  // The rows are out of order, and their hit counts would sort as 12, 3, 7 if compared as text, so
  // the result below shows a numeric sort.
  payload->cacheEntries = {"3|10|2048|/pub|bob|Main", "12|5|100|/a|ann|Main", "short|1", "7|1|9|/b|cy|Pub"};
  page->PayloadReady(1);
  EXPECT_EQ(page->hitLabel()->text().toStdString(), "42%");
  ASSERT_EQ(page->cacheList()->topLevelItemCount(), 3) << "an entry with too few fields is skipped";
  const auto column = [&](int c) {
    std::string out;
    for (int i = 0; i < page->cacheList()->topLevelItemCount(); ++i)
      out += page->cacheList()->topLevelItem(i)->text(c).toStdString() + ",";
    return out;
  };
  EXPECT_EQ(column(0), "3,7,12,") << "hits compare as numbers";
  // Choosing the column already sorted by reverses the direction; choosing another one, as below,
  // starts ascending.
  page->SortCacheList(0);
  EXPECT_EQ(column(0), "12,7,3,");
  page->SortCacheList(3);
  EXPECT_EQ(column(3), "/a,/b,/pub,");

  // Auto refresh runs only while the cache is enabled.
  page->tabs()->setCurrentIndex(2);
  page->check("AutoChk")->setChecked(true);
  // Cleared after the box is ticked, so the one request counted below comes from the idle pass
  // that starts the timer, not from the tick. The same order is used when the cache is enabled
  // again.
  model->requests.clear();
  window->RunIdle();
  EXPECT_TRUE(page->timerRunning());
  EXPECT_EQ(model->requests, std::vector<std::string>{"request " + node + " 14"});
  EXPECT_TRUE(page->flushAct()->isVisible());
  // The page reacts to the box itself, before any Apply: the list and the rate are emptied, and
  // refreshing stops at the next idle pass.
  page->check("EnableChk")->setChecked(false);
  window->RunIdle();
  EXPECT_EQ(page->cacheList()->topLevelItemCount(), 0);
  EXPECT_TRUE(page->hitLabel()->text().isEmpty());
  EXPECT_FALSE(page->timerRunning());
  EXPECT_FALSE(page->flushAct()->isEnabled());
  EXPECT_FALSE(page->edit("CacheSizeEdit")->isEnabled());
  page->check("EnableChk")->setChecked(true);
  model->requests.clear();
  window->RunIdle();
  EXPECT_TRUE(page->timerRunning());
  EXPECT_EQ(model->requests.size(), 1u);
  model->requests.clear();
  page->Flush();
  // The flush goes out first and the report is asked for after it, so the list shown next reflects
  // the emptied cache.
  EXPECT_EQ(model->requests, (std::vector<std::string>{"request " + node + " 25", "request " + node + " 14"}));
  page->tabs()->setCurrentIndex(0);
  window->RunIdle();
  EXPECT_FALSE(page->flushAct()->isVisible());
}

TEST_F(ServerSetupPageTest, SecuritySwitchIsTheLocalServersAndAskedBeforeGoingOff) {
  RServerSetupPage* page = Open();
  QCheckBox* security = page->check("SecurityChk");
  ASSERT_TRUE(security->isEnabled());
  // The answer is queued before the click, because the question is asked while the click is being
  // handled.
  dialogs.answers = {kNo};
  // A click emits Qt's clicked signal as a user's press does, whereas setChecked emits only
  // toggled.
  security->click();
  EXPECT_TRUE(security->isChecked()) << "No keeps security on";
  ASSERT_FALSE(dialogs.messages.empty());
  EXPECT_TRUE(dialogs.messages.back().text.startsWith("WARNING: You are disabling all security on this FTP server."));
  dialogs.answers = {kYes};
  security->click();
  EXPECT_FALSE(security->isChecked());
  ASSERT_TRUE(page->Apply());
  EXPECT_FALSE(payload->Security);

  payload->local = false;
  // The switch's state depends on whether the server is local, and Restore evaluates that again
  // from the payload.
  page->Restore();
  EXPECT_FALSE(security->isEnabled()) << "a remote server's switch cannot be changed";
}

TEST_F(ServerSetupPageTest, ReadOnlyAdministratorsChangesAreUndoneAndHammerBoxesFollowTheSwitch) {
  RServerSetupPage* page = Open(4);
  EXPECT_TRUE(page->edit("UpSpeedEdit")->isReadOnly());
  // Qt's check boxes have no read-only state as line edits do, so the page has to take the tick
  // back itself, and without becoming modified.
  page->check("CheckAnonChk")->setChecked(true);
  EXPECT_FALSE(page->check("CheckAnonChk")->isChecked());
  EXPECT_FALSE(page->IsModified());
  window->ClosePage();

  page = Open(1);
  page->check("HammerChk")->setChecked(false);
  // The three hammer boxes are enabled or disabled at idle, not at the moment the switch changes.
  window->RunIdle();
  EXPECT_FALSE(page->edit("HammerTimesEdit")->isEnabled());
  page->check("HammerChk")->setChecked(true);
  window->RunIdle();
  EXPECT_TRUE(page->edit("HammerBlockEdit")->isEnabled());
  EXPECT_TRUE(page->applyAct()->isEnabled());
}

}  // namespace
}  // namespace adminui
