/*
 * Shows one session's log, transferred files and figures, and keeps the pane and column sizes
 * equal among pages that share a SpyLayout. The caller pushes data in: AddLogLines and
 * AddFileLines append what lies beyond the caller's own counter and then advance it, while
 * ShowUserInfo replaces the label texts. File rows are sorted again after they are added and on a
 * click on a column head, both through Sort. SyncLayout has to be called repeatedly on each page,
 * since sizes travel through the shared record and its owner field, not through signals.
 */
#include "admin/ui/spy_page.h"

#include <QApplication>
#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QPalette>
#include <QScrollBar>
#include <QSplitter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

#include "admin/client/admin_codecs.h"
#include "admin/client/input_validation.h"
#include "admin/ui/admin_icons.h"
#include "admin/ui/list_sort.h"
#include "admin/ui/ui_texts.h"

namespace adminui {
namespace {

constexpr int kMaxLineChars = 255;
// The first spy page's share of the page: the log keeps the most room.
constexpr int kDesignListHeight = 150;
constexpr int kDesignDetailWidth = 200;
// The index ties three things together: a caption, its label in labels_ and the text that
// SpyLabels returns at that place. The order must stay the same in all of them.
const char* const kCaptions[11] = {"IP:", "On:", "Idle:", "Speed:", "Avg. DL:", "Avg. UL:",
                                   "DL:", "UL:", "Quota:", "Credit:", "SSL:"};
enum Label { kIP, kOn, kIdle, kSpeed, kAvgDL, kAvgUL, kDL, kUL, kQuota, kCredit, kSSL };

std::array<QString, 11> Captions() {
  std::array<QString, 11> c;
  for (int i = 0; i < 11; ++i) c[i] = QString::fromUtf8(kCaptions[i]);
  return c;
}

}  // namespace

// Formats with three decimals, then cuts without rounding. 1000 gives "1.000", which stays; 12345
// gives "12.345", cut to "12.34"; 123456 gives "123.456", cut to "123.4"; 1234567 gives
// "1234.567", which loses its last four characters and becomes "1234".
QString SpySeconds(std::int64_t milliseconds) {
  QString s = QString::number(static_cast<double>(milliseconds) / 1000.0, 'f', 3);
  if (s.size() > 7) s.chop(4);
  else if (s.size() >= 6) s.truncate(5);
  return s;
}

// Builds the widgets first and applies the shared layout last, because ApplyLayout uses both
// splitters and the file list.
RSpyPage::RSpyPage(QWidget* parent, std::string session, SpyLayout& shared)
    : QWidget(parent), session_(std::move(session)), shared_(shared) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  vertical_ = new QSplitter(Qt::Vertical, this);
  vertical_->setChildrenCollapsible(false);
  outer->addWidget(vertical_);

  horizontal_ = new QSplitter(Qt::Horizontal, vertical_);
  horizontal_->setChildrenCollapsible(false);
  auto* left = new QWidget(horizontal_);
  auto* leftBox = new QVBoxLayout(left);
  leftBox->setContentsMargins(2, 2, 2, 2);
  freeze_ = new QCheckBox(QStringLiteral("Freeze"), left);
  freeze_->setToolTip(QStringLiteral("Stop updating the log information"));
  leftBox->addWidget(freeze_, 0, Qt::AlignRight);
  log_ = new QTextEdit(left);
  log_->setReadOnly(true);
  log_->setLineWrapMode(QTextEdit::NoWrap);
  log_->setToolTip(QStringLiteral("FTP commands and replies from/to the user"));
  leftBox->addWidget(log_);
  auto* details = new QWidget(horizontal_);
  details->setMinimumWidth(30);
  auto* column = new QVBoxLayout(details);
  column->setContentsMargins(4, 4, 4, 4);
  column->setSpacing(0);
  for (int i = 0; i < 11; ++i) {
    labels_[i] = new QLabel(QString::fromUtf8(kCaptions[i]), details);
    // A long cipher name goes on to the next line rather than out of sight.
    labels_[i]->setWordWrap(true);
    column->addWidget(labels_[i]);
  }
  column->addStretch(1);
  // Extra width goes to the log, so the labels keep theirs when the window grows.
  horizontal_->setStretchFactor(0, 1);

  files_ = new QTreeWidget(vertical_);
  files_->setRootIsDecorated(false);
  files_->setSelectionBehavior(QAbstractItemView::SelectRows);
  files_->setToolTip(QStringLiteral("List of files transferred by the user"));
  files_->setHeaderLabels({QStringLiteral("Type"), QStringLiteral("File name"), QStringLiteral("Speed [KBps]"),
                           QStringLiteral("Size [bytes]"), QStringLiteral("Time [sec]")});
  files_->header()->setSectionsClickable(true);
  files_->header()->setStretchLastSection(false);
  files_->header()->setMinimumSectionSize(20);
  files_->setMinimumHeight(30);
  connect(files_->header(), &QHeaderView::sectionClicked, this, [this](int c) { SortFiles(c); });
  vertical_->setStretchFactor(0, 1);

  // Zero or less means no size has been set yet. The defaults are written to the shared record
  // itself, so the other pages and the comparison in SyncLayout see the same numbers.
  if (shared_.listHeight <= 0) shared_.listHeight = kDesignListHeight;
  if (shared_.detailWidth <= 0) shared_.detailWidth = kDesignDetailWidth;
  ApplyLayout(shared_);
}

// The lower limits match the minimum sizes set in the constructor.
void RSpyPage::ApplyLayout(const SpyLayout& layout) {
  for (int i = 0; i < 5; ++i) files_->setColumnWidth(i, std::max(20, layout.columns[i]));
  const int height = std::max(30, layout.listHeight);
  const int width = std::max(30, layout.detailWidth);
  // Before the first layout the splitter may be smaller than the list asks for. With a list height
  // of 150 and a splitter height of 100 the total becomes 210, so the log is given 60 and not a
  // negative size.
  const int total = std::max(vertical_->height(), height + 60);
  vertical_->setSizes({total - height, height});
  const int across = std::max(horizontal_->width(), width + 60);
  horizontal_->setSizes({across - width, width});
}

// Passes a change round by means of the owner field. The page that finds its sizes changed stores
// them under its session; other pages that are called while the owner is set apply them; on the
// owner's next call the field is cleared and a new change can be published. While another page
// owns the record, a page's own differing sizes are overwritten.
void RSpyPage::SyncLayout() {
  SpyLayout& shared = shared_;
  if (shared.owner == session_) {
    shared.owner.clear();
    return;
  }
  if (!shared.owner.empty()) {
    ApplyLayout(shared);
    return;
  }
  // Starting from a copy means that a size which cannot be read yet compares equal and is not
  // published as a change.
  SpyLayout mine = shared;
  for (int i = 0; i < 5; ++i) mine.columns[i] = files_->columnWidth(i);
  const QList<int> heights = vertical_->sizes();
  const QList<int> widths = horizontal_->sizes();
  // A splitter that has not been laid out yet reports nothing worth sharing.
  if (heights.size() == 2 && heights[1] > 0) mine.listHeight = heights[1];
  if (widths.size() == 2 && widths[1] > 0) mine.detailWidth = widths[1];
  if (mine.columns != shared.columns || mine.listHeight != shared.listHeight || mine.detailWidth != shared.detailWidth) {
    mine.owner = session_;
    shared = mine;
  }
}

void RSpyPage::AddLogLines(const std::vector<std::string>& lines, std::int32_t& shown, bool full) {
  // While frozen the counter is left alone, so the lines that arrive meanwhile are added by the
  // first call after the box is unchecked.
  if (!full && (shown >= static_cast<std::int32_t>(lines.size()) || freeze_->isChecked())) return;
  log_->setUpdatesEnabled(false);
  if (full) {
    shown = 0;
    log_->clear();
  }
  QTextCursor cursor(log_->document());
  cursor.movePosition(QTextCursor::End);
  const QColor grey = QApplication::palette().color(QPalette::Disabled, QPalette::Text);
  const QColor text = QApplication::palette().color(QPalette::Text);
  // A negative counter would turn into a huge index and skip every line, hence the lower limit of
  // 0.
  for (std::size_t i = static_cast<std::size_t>(std::max(shown, 0)); i < lines.size(); ++i) {
    const std::string& line = lines[i];
    const bool reply = !line.empty() && line[0] == 'R';
    // The first two characters are a prefix and are not shown: "R 220 ready" is a reply and
    // appears as "220 ready", grey and indented by five blanks. A line of two characters or fewer
    // gives an empty text.
    QString shownText = QString::fromStdString(line.size() > 2 ? line.substr(2, kMaxLineChars) : std::string());
    if (reply) shownText.prepend(QStringLiteral("     "));
    QTextCharFormat format;
    format.setForeground(reply ? grey : text);
    // A new block is started before the text and not after it, so the view does not end in an
    // empty line.
    if (!log_->document()->isEmpty()) cursor.insertBlock();
    cursor.insertText(shownText, format);
  }
  // At most 499 lines stay, so that the next line keeps it under 500.
  while (log_->document()->blockCount() >= kMaxViewLines) {
    QTextCursor first(log_->document()->firstBlock());
    // The selection runs to the start of the next block and so includes the block separator.
    // Removing the text alone would leave the block count unchanged and the loop would not end.
    first.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor);
    first.removeSelectedText();
  }
  // Counts the caller's lines, not those left in the view, so trimming does not bring old lines
  // back.
  shown = static_cast<std::int32_t>(lines.size());
  log_->moveCursor(QTextCursor::End);
  log_->ensureCursorVisible();
  // Down to the newest line, but from the start of the lines.
  log_->horizontalScrollBar()->setValue(0);
  log_->setUpdatesEnabled(true);
}

void RSpyPage::AddFileLines(const std::vector<std::string>& entries, std::int32_t& shown, bool full) {
  if (!full && (shown >= static_cast<std::int32_t>(entries.size()) || freeze_->isChecked())) return;
  files_->setUpdatesEnabled(false);
  if (full) {
    shown = 0;
    files_->clear();
  }
  for (std::size_t i = static_cast<std::size_t>(std::max(shown, 0)); i < entries.size(); ++i) {
    const Fields f = SplitBarFields(entries[i]);
    // The fields are direction, bytes, milliseconds and name. A shorter entry gets no row but
    // still counts as shown, so it is not tried again.
    if (f.size() < 4) continue;
    const bool up = f[0] == "1";
    const auto bytes = static_cast<std::uint64_t>(FieldNumber(f[1]));
    const std::int64_t ms = FieldNumber(f[2]);
    // The server reports at least a few milliseconds; a zero is shown as no speed.
    const double perSecond = ms > 0 ? static_cast<double>(bytes) / (static_cast<double>(ms) * 0.001) : 0.0;
    // Converting a double beyond the 32-bit range is undefined, so the rate is limited first.
    // 25272 bytes in 2000 ms are 12636 per second, shown as "12.34".
    const auto rate = static_cast<std::uint32_t>(std::min(perSecond, static_cast<double>(UINT32_MAX)));
    auto* item = new QTreeWidgetItem(files_);
    item->setText(0, UiText(up ? 4079 : 4080));
    // A file the user uploads is one the server receives, so "up" takes the receiving icon.
    item->setIcon(0, AdminIcon(up ? kImageReceiving : kImageSending));
    item->setText(1, QString::fromStdString(f[3]));
    item->setText(2, QString::fromStdString(FormatKBps(rate, false)));
    item->setText(3, QString::fromStdString(f[1]));
    item->setText(4, SpySeconds(ms));
  }
  shown = static_cast<std::int32_t>(entries.size());
  // New rows were appended at the end and have to be moved to their place in the current order.
  Sort();
  files_->setUpdatesEnabled(true);
}

// A record that is too short is ignored and the labels keep their last texts.
void RSpyPage::ShowUserInfo(const Fields& record) {
  if (record.size() < kMinSessionFields) return;
  const std::array<QString, 11> texts = SpyLabels(record, Captions());
  for (int i = 0; i < 11; ++i) {
    labels_[i]->setText(texts[i]);
    labels_[i]->setHidden(texts[i].isEmpty());
  }
}

// The same column again reverses the order, another one starts ascending. The list starts
// ascending on column 0, so a first click there turns it descending.
void RSpyPage::SortFiles(int column) {
  if (column == sortColumn_) {
    ascending_ = !ascending_;
  } else {
    sortColumn_ = column;
    ascending_ = true;
  }
  Sort();
}

void RSpyPage::Sort() {
  const int c = sortColumn_;
  SortRows(*files_, ascending_, [c](QTreeWidgetItem* a, QTreeWidgetItem* b) {
    // Type and file name compare as text without regard to case, the other columns as numbers; as
    // text "1024" would come before "12.34". The numbers are read back from the cells, so rates
    // that were cut to the same text count as equal.
    if (c <= 1) return a->text(c).compare(b->text(c), Qt::CaseInsensitive) < 0;
    return a->text(c).toDouble() < b->text(c).toDouble();
  });
}

}  // namespace adminui
