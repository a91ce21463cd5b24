// Test support: a fake local server control, and a fixture holding the
// memory model, recording dialogs, settings in a temporary folder and the
// main window built on them. Tests only; the user-interface thread.
#pragma once

#include <gtest/gtest.h>

#include <QTreeWidget>

#include <memory>
#include <string>
#include <vector>

#include "admin/ui/admin_settings.h"
#include "admin/ui/admin_window.h"
#include "admin/ui/memory_admin_model.h"
#include "admin/ui/page_registry.h"
#include "admin/ui/recording_dialogs.h"
#include "admin/ui/server_tree.h"
#include "platform/test_folder.h"
#include "common/desktop/test_application.h"

namespace adminui {

class FakeLocalControl : public RLocalControl {
 public:
  bool HasDaemon() const override { return true; }
  bool IsDaemonRunning() const override { return running; }
  int DaemonOffline() const override { return offline; }
  bool Start() override {
    calls.push_back("start");
    if (portHeld) {
      running = true;
      return false;
    }
    if (startWorks && comesUp) running = true;
    return startWorks;
  }
  void Stop(bool force) override { calls.push_back(force ? "stop forced" : "stop"); }
  bool IsServiceInstalled() const override { return service; }
  bool InstallService() override {
    calls.push_back("install");
    return service = serviceWorks;
  }
  bool RemoveService() override {
    calls.push_back("remove");
    if (serviceWorks) service = false;
    return serviceWorks;
  }
  std::string LastFailure() const override { return failure; }
  std::string LastReport() const override { return report; }
  std::string TakeBackNote() override { return service ? takeBackNote : std::string(); }
  std::string ServiceClashNote() override { return service ? std::string() : clashNote; }
  void ChooseClash(bool keepService) override { calls.push_back(keepService ? "keep service's" : "keep root's"); }
  std::string SettingsProblem() const override { return settingsProblem; }
  std::string FilesFolder() const override { return filesFolder; }
  bool running = false;
  int offline = -1;
  bool service = false;
  std::string failure;  // what the control says after a failure
  std::string report;   // what an install did
  std::string takeBackNote;  // what a removal would do with the settings
  std::string clashNote;     // root's files meet the service's of before
  std::string settingsProblem;
  std::string filesFolder = "/opt/velto/";
  bool startWorks = true;  // false: the program is not started at all
  bool comesUp = true;     // false: started, it never runs
  bool portHeld = false;   // started, it runs without its administration port
  bool serviceWorks = true;
  std::vector<std::string> calls;
};

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    desktop::TestApplication();
    MakeWindow();
  }
  void TearDown() override {
    window.reset();
    desktop::DrainEvents();
  }

  // A fresh model and window on the same settings file (a restart).
  void MakeWindow(bool localServer = true) {
    window.reset();
    model = std::make_unique<RMemoryAdminModel>(nullptr, local, localServer);
    model->SetServerList(servers);
    RAdminWindow::Environment env;
    env.instanceEventSet = [this] { return instanceSet; };
    env.clock = [this] { return nowMs; };
    window = std::make_unique<RAdminWindow>(*model, dialogs, settings, env);
    model->SetPoster(window->MakePoster());
    RegisterPages(*window);
    window->show();
    desktop::DrainEvents();
  }

  QTreeWidgetItem* Item(std::int32_t node) { return window->tree().ItemOf(node); }
  std::int32_t Find(std::int32_t parent, const std::string& name) {
    for (const NodeRef& c : model->GetChildren(parent))
      if (c.name == name) return c.id;
    return 0;
  }
  std::int32_t Root() { return RServerTree::NodeOf(window->treeWidget()->topLevelItem(0)); }
  void Select(std::int32_t node) {
    window->treeWidget()->setCurrentItem(Item(node));
    desktop::DrainEvents();
  }
  // Connects a server as its connection would, and lists its domains.
  void LogIn(std::int32_t server, std::vector<std::string> domains, int level = 1) {
    model->SetConnectState(server, kConnConnecting);
    model->SetConnectState(server, kConnLoggedIn, level);
    std::vector<std::pair<std::uint8_t, std::string>> children;
    for (const std::string& d : domains) children.emplace_back(kNodeDomain, d);
    model->DeliverChildren(server, children, 1);
    desktop::DrainEvents();
  }

  plat::TestFolder folder;
  RAdminSettings settings{folder.File("VeltoAdmin.ini")};
  FakeLocalControl local;
  RRecordingDialogs dialogs;
  std::vector<RMemoryAdminModel::ListedServer> servers{
      RMemoryAdminModel::Listed("office", "10.0.0.5", "admin", 2100)};
  std::unique_ptr<RMemoryAdminModel> model;
  std::unique_ptr<RAdminWindow> window;
  bool instanceSet = false;
  std::int64_t nowMs = 1000;
};

}  // namespace adminui
