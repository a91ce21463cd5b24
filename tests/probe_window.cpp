#include "tests/probe_window.h"

#include "admin/ui/page_registry.h"

ProbeWindow::ProbeWindow(const std::string& folder)
    : settings(folder + "/VeltoAdmin.ini"),
      model(folder + "/VeltoAdmin.ini", services),
      window(model, dialogs, settings, {}) {
  model.SetPoster(window.MakePoster());
  adminui::RegisterPages(window);
  window.show();
}
