// Every window of the tour at the size the program gives it: no text is
// cut or covered.
#include <gtest/gtest.h>

#include <QDialog>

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
  });
  EXPECT_GT(looked, 60) << "the tour ended early";
}

}  // namespace
}  // namespace adminui
