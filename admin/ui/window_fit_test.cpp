// Every window of the tour at the size the program gives it: no text is
// cut or covered.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QTabBar>
#include <QTabWidget>
#include <QToolBar>
#include <QWidgetAction>

#include "admin/ui/admin_window.h"
#include "admin/ui/widget_fit.h"
#include "admin/ui/window_tour.h"
#include "platform/test_folder.h"
#include "common/desktop/test_application.h"

namespace adminui {
namespace {

TEST(WindowFitTest, EveryPageAndDialogShowsItsTextsWhole) {
  desktop::TestApplication();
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

// A style that shortens tab captions rather than scrolling the tabs.
class ShortTabsStyle : public QProxyStyle {
 public:
  using QProxyStyle::QProxyStyle;
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* returned) const override {
    if (hint == SH_TabBar_PreferNoArrows) return 1;
    if (hint == SH_TabBar_ElideMode) return Qt::ElideRight;
    return QProxyStyle::styleHint(hint, option, widget, returned);
  }
};

TEST(WindowFitTest, TabsScrollInANarrowWindowWhateverTheStyle) {
  desktop::TestApplication();
  const QString styleName = QApplication::style()->name();
  QApplication::setStyle(new ShortTabsStyle(QStyleFactory::create(styleName)));
  plat::TestFolder folder;
  int tabbed = 0;
  TourWindows(folder.File("VeltoAdmin.ini"), [&](QWidget& shown, const QString& name) {
    auto* main = dynamic_cast<RAdminWindow*>(shown.window());
    if (!main || !main->page()) return;
    main->resize(560, 480);
    SettleEvents();
    for (QTabWidget* tabs : main->page()->findChildren<QTabWidget*>()) {
      if (!tabs->isVisible()) continue;
      ++tabbed;
      for (const QString& cut : CutTexts(*tabs->tabBar())) ADD_FAILURE() << name.toStdString() << ": " << cut.toStdString();
    }
  });
  QApplication::setStyle(QStyleFactory::create(styleName));
  EXPECT_GT(tabbed, 20);
}

}  // namespace
}  // namespace adminui
