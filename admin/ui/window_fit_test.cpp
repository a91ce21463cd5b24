// Every window of the tour at the size the program gives it: no text is
// cut or covered.
#include <gtest/gtest.h>

#include <QDialog>
#include <QToolBar>
#include <QWidgetAction>

#include "admin/ui/admin_window.h"
#include "admin/ui/widget_fit.h"
#include "admin/ui/window_tour.h"
#include "platform/test_folder.h"
#include "tray/test_application.h"

namespace adminui {
namespace {

TEST(WindowFitTest, EveryPageAndDialogShowsItsTextsWhole) {
  tray::TestApplication();
  plat::TestFolder folder;
  int looked = 0;
  TourWindows(folder.File("VeltoAdmin.ini"), [&](QWidget& shown, const QString& name) {
    ++looked;
    for (const QString& cut : CutTexts(*shown.window())) ADD_FAILURE() << name.toStdString() << ": " << cut.toStdString();
    // Every button of the tool bar, the page's ones included, is a picture.
    if (auto* main = dynamic_cast<RAdminWindow*>(shown.window())) {
      for (QAction* act : main->mainToolBar()->actions()) {
        // The panel arrows are the tool bar's own widgets.
        if (act->isSeparator() || !act->isVisible() || qobject_cast<QWidgetAction*>(act)) continue;
        EXPECT_FALSE(act->icon().isNull()) << name.toStdString() << ": " << act->text().toStdString();
      }
    }
  });
  EXPECT_GT(looked, 60) << "the tour ended early";
}

}  // namespace
}  // namespace adminui
