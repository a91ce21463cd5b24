/*
 * Joins the model, the recording dialogs and the window. Each member is built from ones declared
 * before it, so the order in the struct matters.
 */
#include "tests/probe_window.h"

#include <cstdio>
#include <cstdlib>

#include "admin/ui/page_registry.h"

ProbeWindow::ProbeWindow(const std::string& folder)
    : settings(folder + "/VeltoAdmin.ini"),
      model(folder + "/VeltoAdmin.ini", services),
      window(model, dialogs, settings, {}) {
  model.AskPasswordsWith(dialogs);
  model.SetPoster(window.MakePoster());
  // The pages are registered before the window is first shown.
  adminui::RegisterPages(window);
  window.show();
}

void RequireFolderArgument(int argc, char** argv) {
  if (argc == 2) return;
  std::fprintf(stderr, "usage: %s <program folder>\n", argc > 0 ? argv[0] : "probe");
  std::exit(2);
}
