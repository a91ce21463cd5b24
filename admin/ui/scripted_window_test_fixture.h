// Test support: VeltoAdmin's main window on the real client library and a
// scripted administration server on loopback, listed in the settings file
// as "Scripted" with a saved password. Qt's own loop drives everything (no
// test pump of the platform loop), so the loop descriptor is what wakes
// it. Tests set the server's script, then call OpenWindow. Tests only; the
// user-interface thread.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTreeWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "admin/client/cache_fixture.h"
#include "admin/client/scripted_server.h"
#include "admin/client/server_list.h"
#include "admin/ui/admin_settings.h"
#include "admin/ui/admin_window.h"
#include "admin/ui/client_admin_model.h"
#include "admin/ui/page_registry.h"
#include "admin/ui/recording_dialogs.h"
#include "platform/test_folder.h"
#include "platform/window.h"
#include "common/desktop/test_application.h"

namespace adminui {

class ScriptedWindowTest : public ::testing::Test {
 protected:
  using Lines = std::vector<std::string>;

  void SetUp() override {
    desktop::TestApplication();
    serverWindow_ = plat::CreateWindow([this](plat::HWND h, plat::UINT m, plat::WPARAM w, plat::LPARAM l) {
      if (m == admin_test::kServerMsg && server_) return static_cast<plat::LRESULT>(server_->OnSocket(w, l));
      return plat::DefWindowProc(h, m, w, l);
    });
    server_ = std::make_unique<admin_test::ScriptedServer>(serverWindow_);
  }
  void TearDown() override {
    window_.reset();
    model_.reset();
    server_.reset();
    desktop::DrainEvents();
    RWinSocket::ShutdownModule();
    plat::DestroyWindow(serverWindow_);
  }

  void OpenWindow() {
    RServerEntry entry{.host = "127.0.0.1", .user = "admin", .password = "secret", .savePassword = true,
                       .useSSL = false, .port = server_->port()};
    ASSERT_TRUE(SaveServer(folder.File("VeltoAdmin.ini"), local_, "Scripted", entry));
    model_ = std::make_unique<RClientAdminModel>(folder.File("VeltoAdmin.ini"), services_);
    window_ = std::make_unique<RAdminWindow>(*model_, dialogs_, settings_, RAdminWindow::Environment{});
    model_->SetPoster(window_->MakePoster());
    RegisterPages(*window_);
    window_->show();
  }

  // Runs Qt's loop only, until done() holds or for at most limit (by
  // default until shortly before the test's own time limit).
  static bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = plat::TestWaitLimit()) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < end) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return done();
  }
  static QTreeWidgetItem* ItemNamed(QTreeWidgetItem* parent, const QString& text) {
    for (int i = 0; parent && i < parent->childCount(); ++i)
      if (parent->child(i)->text(0) == text) return parent->child(i);
    return nullptr;
  }

  plat::TestFolder folder;
  admin_test::FakeServices services_;
  RLocalServer local_{folder.File(""), services_};
  RAdminSettings settings_{folder.File("VeltoAdmin.ini")};
  RRecordingDialogs dialogs_;
  plat::HWND serverWindow_ = 0;
  std::unique_ptr<admin_test::ScriptedServer> server_;
  std::unique_ptr<RClientAdminModel> model_;
  std::unique_ptr<RAdminWindow> window_;
};

}  // namespace adminui
