// The report-mode list view: no header, single selection, first-column highlight, full grid.
#include "gui_widgets.h"

#include <QHeaderView>
#include <QKeyEvent>

#include <algorithm>
#include <QMouseEvent>
#include <QPainter>
#include <QStandardItemModel>
#include <QStyledItemDelegate>
#include <QTreeView>

namespace {

// Every row is this many pixels high: the delegate reports it as each row's height and the grid
// painter steps by it, so the horizontal lines fall on the row bottoms only while both use this
// one value.
constexpr int RowPitch = 16;
// A cell keeps the Windows-1251 bytes it was given beside its screen text: read on every tick,
// they need no conversion back.
constexpr int ProgramTextRole = Qt::UserRole + 1;

// Draws a row's cells with the selection shown only on the first column and no focus frame on any
// cell, and gives every row RowPitch pixels while keeping the style's width.
class RowDelegate : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // Works on a copy of the option, so the view's own option is left as it was.
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QStyleOptionViewItem plain(option);
        if (index.column() != 0) plain.state &= ~QStyle::State_Selected; // only the first column lights up
        plain.state &= ~QStyle::State_HasFocus;
        QStyledItemDelegate::paint(painter, plain, index);
    }
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        return {QStyledItemDelegate::sizeHint(option, index).width(), RowPitch};
    }
};

// A tree view flattened to a one-level list over its own item model. It turns the pointer and the
// keys into the program's control events under its control number, and it looks up the window for
// each event when the event happens.
class ListView : public QTreeView {
  public:
    // The selection model is connected after setModel, because setModel gives the view a new
    // selection model. Every change of selection, whether from the pointer, a key, a clear or
    // SelectListRow, queues a selection-change event.
    ListView(int number, QWidget* parent) : QTreeView(parent), number(number) {
        setModel(&rows);
        setItemDelegate(new RowDelegate(this));
        setHeaderHidden(true);
        setRootIsDecorated(false);
        setIndentation(0);
        // With uniform heights, the view takes one row's height (RowPitch) for all rows instead of
        // asking each row.
        setUniformRowHeights(true);
        setItemsExpandable(false);
        setSelectionMode(SingleSelection);
        setSelectionBehavior(SelectRows);
        setEditTriggers(NoEditTriggers);
        setAllColumnsShowFocus(false);
        setTextElideMode(Qt::ElideNone);
        header()->setStretchLastSection(false);
        // A minimum of 0 lets setColumnWidth give a column any width below the header's default
        // minimum, 0 included.
        header()->setMinimumSectionSize(0);
        // The platform's scroll bars never show; wheel and keys still scroll the rows.
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // Motion events arrive with no button held too, so ReportPointerMotion sees every move,
        // not only drags.
        viewport()->setMouseTracking(true);
        connect(selectionModel(), &QItemSelectionModel::selectionChanged,
                [this] { PushEvent({EventControl, WindowOfWidget(this), this->number, TypeSelectionChange}); });
    }
    // The row and column numbers taken by the functions below are this model's indices; columns
    // come from InsertListColumn and rows from AppendListRow.
    QStandardItemModel rows;
    QColor grid = Qt::gray;
    QString notice; // painted by the list itself, never a row

  protected:
    // The grid is drawn over the rows the view has painted. The vertical lines sit on each
    // column's right edge and run the full height, below the last row as well. The hidden header
    // still holds the section positions.
    void paintEvent(QPaintEvent* event) override {
        QTreeView::paintEvent(event);
        QPainter painter(viewport());
        painter.setPen(grid);
        // For example, an offset of 20 gives 16 − 1 − 4 = 11, so lines are drawn at 11, 27, 43 and
        // so on; an offset of 0 gives 15, 31 and so on.
        int firstBottom = RowPitch - 1 - verticalOffset() % RowPitch;
        for (int y = firstBottom; y < viewport()->height(); y += RowPitch) painter.drawLine(0, y, viewport()->width(), y);
        for (int column = 0; column < header()->count(); ++column) {
            int x = header()->sectionViewportPosition(column) + header()->sectionSize(column) - 1;
            painter.drawLine(x, 0, x, viewport()->height());
        }
        if (notice.isEmpty()) return;
        // In the middle of an empty list; over rows, on a band of the background along the
        // foot of the part that is seen.
        QRect area = viewport()->rect();
        // With a viewport 100 high, the rect's bottom is 99, so the band covers rows 84 to 99. It
        // is filled with the rows' background, which hides the rows and grid lines under the
        // notice.
        if (rows.rowCount() > 0) {
            area.setTop(area.bottom() + 1 - RowPitch);
            painter.fillRect(area, palette().color(QPalette::Base));
        }
        painter.setPen(Qt::gray);
        painter.drawText(area, Qt::AlignCenter | Qt::TextWordWrap, notice);
    }
    // The base class handles the selection first. A press on no row clears it, which queues a
    // selection change if a row was selected. The press is reported wherever it landed.
    void mousePressEvent(QMouseEvent* event) override {
        QTreeView::mousePressEvent(event);
        if (!indexAt(event->position().toPoint()).isValid()) clearSelection();
        ReportPointerPress(this, number, event->button(), event->position().toPoint(), false);
    }
    void mouseDoubleClickEvent(QMouseEvent* event) override {
        QTreeView::mouseDoubleClickEvent(event);
        ReportPointerPress(this, number, event->button(), event->position().toPoint(), true);
    }
    void mouseMoveEvent(QMouseEvent* event) override {
        QTreeView::mouseMoveEvent(event);
        ReportPointerMotion(this, number, event->buttons(), event->position().toPoint());
    }
    // A list larger than its parent (its scroll bars pushed out of sight) scrolls within the part
    // that is seen, so that every row can be brought fully into view.
    void resizeEvent(QResizeEvent* event) override {
        QTreeView::resizeEvent(event);
        FitViewportToTheSeenPart();
    }
    void moveEvent(QMoveEvent* event) override {
        QTreeView::moveEvent(event);
        FitViewportToTheSeenPart();
    }
    // Both rectangles are in the parent's coordinates. A list whose right edge is at 449 inside a
    // parent whose right edge is 399 gets a right margin of 50, so the viewport shrinks to the
    // part that is seen. Inside the parent, the margins go back to 0.
    void FitViewportToTheSeenPart() {
        QWidget* parent = parentWidget();
        if (!parent) return;
        int hiddenRight = std::max(0, geometry().right() - parent->rect().right());
        int hiddenBottom = std::max(0, geometry().bottom() - parent->rect().bottom());
        setViewportMargins(0, 0, hiddenRight, hiddenBottom);
    }
    // Return, Enter and Space become key events and never reach the tree view, so they leave the
    // selection alone. For any other key, TypeKeySelection is queued only when a row ends up
    // selected and the selection changed. It comes after the TypeSelectionChange that the base
    // class's handling has already queued.
    void keyPressEvent(QKeyEvent* event) override {
        int window = WindowOfWidget(this);
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) {
            PushEvent({EventControl, window, number, event->key() == Qt::Key_Space ? TypeSpaceKey : TypeReturnKey});
            return;
        }
        QModelIndexList before = selectionModel()->selectedRows();
        QTreeView::keyPressEvent(event);
        QModelIndexList after = selectionModel()->selectedRows();
        if (!after.isEmpty() && after != before) PushEvent({EventControl, window, number, TypeKeySelection});
    }

  private:
    int number;
};

// Returns null for an unknown number, for a picture control (which has no widget) and for any
// other kind of widget; every function below then returns a neutral value.
ListView* Find(int control) { return dynamic_cast<ListView*>(WidgetForControl(control)); }

} // namespace

// Creates nothing when the parent can't be found. The list starts with one column, whose title
// sits in the model's header item even though the header is hidden.
void CreateListView(int control, ControlParent parent, int x, int y, int width, int height,
                    const std::string& firstColumnTitle, int firstColumnWidth) {
    QWidget* owner = ParentWidget(parent);
    if (!owner) return;
    auto* list = new ListView(control, owner);
    list->rows.setColumnCount(1);
    list->rows.setHorizontalHeaderLabels({ScreenText(firstColumnTitle)});
    list->setColumnWidth(0, firstColumnWidth);
    list->setGeometry(x, y, width, height);
    RegisterControl(control, parent.window, list);
    list->show();
}

// The rows are painted on Base and the rest of the widget on Window; the grid colour is used by
// the next paint.
void SetListViewColours(int control, Colour background, Colour text, Colour grid) {
    ListView* list = Find(control);
    if (!list) return;
    QPalette palette = list->palette();
    palette.setColor(QPalette::Base, QColorFrom(background));
    palette.setColor(QPalette::Window, QColorFrom(background));
    palette.setColor(QPalette::Text, QColorFrom(text));
    list->setPalette(palette);
    list->grid = QColorFrom(grid);
}

// The widths are read before the insert and set again after it, so every column has its width set
// explicitly. For example, widths {100, 60} with a column of 40 inserted at 1 become {100, 40,
// 60}. The position must lie between 0 and the column count.
void InsertListColumn(int control, int position, const std::string& title, int width) {
    ListView* list = Find(control);
    if (!list) return;
    QList<int> widths;
    for (int column = 0; column < list->rows.columnCount(); ++column) widths << list->columnWidth(column);
    list->rows.insertColumn(position);
    list->rows.setHorizontalHeaderItem(position, new QStandardItem(ScreenText(title)));
    widths.insert(position, width);
    for (int column = 0; column < widths.size(); ++column) list->setColumnWidth(column, widths[column]);
}

// Gives 0 for an unknown list or a column past the last one.
int ListColumnWidth(int control, int column) {
    ListView* list = Find(control);
    return list && column < list->rows.columnCount() ? list->columnWidth(column) : 0;
}

int ListColumnCount(int control) {
    ListView* list = Find(control);
    return list ? list->rows.columnCount() : 0;
}

// The text is split at '\n', one piece for each column. For 3 columns, "a\nb" gives the cells "a",
// "b" and "", because the last piece found leaves the rest empty. For 2 columns, "a\nb\nc" drops
// "c". Each cell also keeps its bytes as given.
void AppendListRow(int control, const std::string& columnTexts) {
    ListView* list = Find(control);
    if (!list) return;
    QList<QStandardItem*> cells;
    std::string_view rest = columnTexts;
    for (int column = 0; column < list->rows.columnCount(); ++column) {
        std::size_t end = rest.find('\n');
        std::string_view text = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        auto* cell = new QStandardItem(ScreenText(text));
        cell->setData(QByteArray(text.data(), qsizetype(text.size())), ProgramTextRole);
        cells << cell;
    }
    list->rows.appendRow(cells);
}

// The notice is drawn only in paintEvent, so the viewport is asked to repaint. An empty text
// removes the notice.
void SetListNotice(int control, const std::string& text) {
    if (ListView* list = Find(control)) {
        list->notice = ScreenText(text);
        list->viewport()->update();
    }
}

// The text is converted back from the screen text, not kept as the bytes that were given.
std::string ListNotice(int control) {
    ListView* list = Find(control);
    return list ? ProgramText(list->notice) : std::string();
}

void DeleteAllListRows(int control) {
    if (ListView* list = Find(control)) list->rows.removeRows(0, list->rows.rowCount());
}

int ListRowCount(int control) {
    ListView* list = Find(control);
    return list ? list->rows.rowCount() : 0;
}

// Gives -1 when no row is selected. Single selection means at most one row is ever selected.
int ListSelectedRow(int control) {
    ListView* list = Find(control);
    if (!list) return -1;
    QModelIndexList selected = list->selectionModel()->selectedRows();
    return selected.isEmpty() ? -1 : selected.first().row();
}

// The selection is cleared first, so any row out of range, -1 included, leaves nothing selected.
// setCurrentIndex selects the whole row and moves the current index, so the arrow keys go on from
// that row. scrollTo brings the row into the viewport, which may have been narrowed by the
// margins.
void SelectListRow(int control, int row) {
    ListView* list = Find(control);
    if (!list) return;
    list->clearSelection();
    if (row < 0 || row >= list->rows.rowCount()) return;
    QModelIndex index = list->rows.index(row, 0);
    list->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    list->scrollTo(index);
}

// The stored bytes are returned when the cell has them. Otherwise the screen text is converted
// back, and any cell out of range gives an empty string.
std::string ListCellText(int control, int row, int column) {
    ListView* list = Find(control);
    if (!list || row < 0 || row >= list->rows.rowCount() || column < 0 || column >= list->rows.columnCount()) return {};
    QStandardItem* cell = list->rows.item(row, column);
    if (!cell) return {};
    QVariant bytes = cell->data(ProgramTextRole);
    return bytes.isValid() ? bytes.toByteArray().toStdString() : ProgramText(cell->text());
}
