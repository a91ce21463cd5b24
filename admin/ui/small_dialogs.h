// RAboutBox, RSplashWindow, RListViewer: the small windows of VeltoAdmin:
// the About box (Help menu), the splash window shown while the program
// starts, and the read-only list of texts (the computer's own addresses).
// None keeps state beyond its own life.
//
// The About box and the list viewer are made by their caller and run
// modally through RDialogs; the splash window deletes itself when it
// closes (after 3 s or the first click). User-interface thread.
#pragma once

#include <QDialog>
#include <QStringList>
#include <QTimer>
#include <QWidget>

class QLabel;
class QTextEdit;

namespace adminui {

// The program's version texts, as its version resource held them.
QString ProductVersionText();
QString FileVersionText();
QString CopyrightText();

class RAboutBox : public QDialog {
 public:
  explicit RAboutBox(QWidget* parent);
  QLabel* buildLabel() const { return buildLbl_; }

 private:
  QLabel* buildLbl_;
};

class RSplashWindow : public QWidget {
 public:
  RSplashWindow();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  QTimer timer_;
};

class RListViewer : public QDialog {
 public:
  RListViewer(QWidget* parent, const QStringList& lines, const QString& caption);
  QTextEdit* list() const { return list_; }

 private:
  QTextEdit* list_;
};

}  // namespace adminui
