/*
 * Shows which parse results enclose a position, as a row of clickable titles from the outermost to
 * the innermost. pathComponentCells asks the results for the stack at that position and makes one
 * cell per result, with its start and title; setPathComponentCells turns the cells into buttons
 * with separators between them. fitTitles then decides, after each new path and each resize, which
 * buttons are visible and which cells move into the menu of the mark at the left. Clicking a
 * button or a menu entry emits clickedPath with the cell's offset.
 */
#include "file/PathBar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QResizeEvent>

#include <algorithm>

#include "dynarray.h"
#include "element.h"
#include "shell/EngineString.h"
#include "strutil.h"
#include "trace.h"

static const char kSource[] = "ui/file/PathBar";

namespace {

// A structure start's repeat index: the results of the same structure and name right before it
// among its parent's children. This counts a structure's own iterations and the repeats of a
// structure reference (each of which maps its structure once) alike.
RC repeatIndexOf(RESULTS *results, RESULT *start, HSTRUCTURE structure, HSTRING name,
                 int32_t *repeat)
{
    *repeat = 0;
    RESULT *parent = nullptr;
    int32_t index = 0;
    // A result without a parent of its own is looked up among the children of the root result.
    RC rc = ResultQueryParent(start, &parent);
    if (!rc && !parent)
        rc = ResultsQueryRootResult(results, &parent);
    if (!rc)
        rc = ResultQueryIndex(start, &index);
    // Walks back from the start and stops at the first sibling that differs. If children 0 to 3
    // are an element and then three starts of the same structure and name, child 3 gets index 2.
    // The cost grows with the number of repeats.
    while (!rc && index > 0) {
        RESULT *before = nullptr;
        RESULT_TYPE type = 0;
        HSTRUCTURE beforeStructure = nullptr;
        HSTRING beforeName = nullptr;
        rc = ResultQueryChildByIndex(parent, --index, &before);
        if (!rc)
            rc = ResultQueryType(before, &type);
        if (rc || type != RESULT_STRUCTURE_START_TYPE)
            break;
        rc = ResultQueryStructure(before, &beforeStructure, nullptr);
        if (!rc)
            rc = ResultQueryName(before, &beforeName);
        if (rc || beforeStructure != structure || StringCompare(beforeName, name) != 0)
            break;
        ++*repeat;
    }
    return rc ? TRACE_RC(rc) : 0;
}

// "<name>[<repeat index>]" for element and structure start results, "<unused>" for unused
// elements and other results; empty after a traced failure.
QString titleOf(RESULTS *results, RESULT *result)
{
    RESULT_TYPE type = 0;
    HSTRING name = nullptr;
    int32_t repeat = 0;
    HSTRUCTURE structure = nullptr;
    STRUCTURE_ELEMENT *element = nullptr;
    bool unused = false;
    RC rc = ResultQueryType(result, &type);
    if (!rc && type != RESULT_STRUCTURE_ELEMENT_TYPE && type != RESULT_STRUCTURE_START_TYPE)
        return PathBar::tr("<unused>");
    if (!rc)
        rc = ResultQueryName(result, &name);
    if (!rc && type == RESULT_STRUCTURE_START_TYPE) {
        rc = ResultQueryStructure(result, &structure, nullptr);
        if (!rc)
            rc = repeatIndexOf(results, result, structure, name, &repeat);
    } else if (!rc) {
        // An element's repeat index comes straight from its result; only structure starts have to
        // be counted.
        rc = ResultQueryStructureElement(result, &element, nullptr, &repeat);
        if (!rc)
            rc = StructureElementQueryUnused(element, &unused);
    }
    if (rc) {
        TRACE_RC(rc);
        return QString();
    }
    if (unused)
        return PathBar::tr("<unused>");
    return QStringLiteral("%1[%2]").arg(EngineString::toQString(name)).arg(repeat);
}

} // namespace

QList<FileOffsetPathComponentCell> pathComponentCells(RESULTS *results, int64_t position)
{
    QList<FileOffsetPathComponentCell> cells;
    // No results give an empty list and so an empty bar, unlike a position without a result, which
    // gets an "<undefined>" cell.
    if (!results)
        return cells;
    DYNAMIC_ARRAY stack;
    DynamicArrayInit(&stack, sizeof(RESULT *));
    // The stack is looked up by bit, so the byte position is scaled: byte 16 becomes 128.
    if (RC rc = ResultsQueryResultStack(results, uint64_t(position) * 8, &stack, nullptr)) {
        TRACE_RC(rc);
    } else if (stack.cUsedEntries == 0) {
        cells.append({0, PathBar::tr("<undefined>")});
    } else {
        for (int32_t k = 0; k < stack.cUsedEntries; ++k) {
            RESULT *result = static_cast<RESULT **>(stack.pEntries)[k];
            uint64_t start = 0;
            if (RC rc = ResultQueryStart(result, &start)) {
                TRACE_RC(rc);
                // The cells collected so far, which are the outer ones, are kept. A title that
                // fails is milder: its cell stays, with empty text.
                break;
            }
            cells.append({start, titleOf(results, result)});
        }
    }
    DynamicArrayFree(&stack);
    return cells;
}

PathBar::PathBar(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("pathControl"));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(4, 0, 4, 0);
    layout->setSpacing(0);
    // The outer results that do not fit, behind one mark; a click lists them.
    m_outerButton = new QToolButton;
    m_outerButton->setObjectName(QStringLiteral("outerPathButton"));
    m_outerButton->setAutoRaise(true);
    m_outerButton->setText(QString(QChar(0x2026)));
    m_outerButton->setToolButtonStyle(Qt::ToolButtonTextOnly);
    m_outerButton->setPopupMode(QToolButton::InstantPopup);
    m_outerButton->setMenu(new QMenu(m_outerButton));
    m_outerButton->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; }"));
    m_outerButton->hide();
    layout->addWidget(m_outerButton);
    // The mark stays the first item of the row and this stretch the last. setPathComponentCells
    // relies on both when it clears and fills the space between them.
    layout->addStretch();
    setFixedHeight(QToolButton().sizeHint().height());
    // Together with the zero width in the size hints this keeps long titles from widening the
    // window; the bar takes the width it is given and fits the titles to it.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

QSize PathBar::sizeHint() const
{
    return {0, height()};
}

QSize PathBar::minimumSizeHint() const
{
    return {0, height()};
}

void PathBar::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    fitTitles();
}

void PathBar::fitTitles()
{
    const QMargins margins = layout()->contentsMargins();
    int room = width() - margins.left() - margins.right();
    // An earlier pass may have elided the innermost title, so the full titles are put back before
    // anything is measured.
    for (int k = 0; k < m_buttons.size(); ++k)
        m_buttons[k]->setText(m_cells[k].title);
    // The innermost whole, then its parents inwards-out while they fit; the ones left go
    // behind the mark, which keeps room for itself and its separator.
    const auto widthOf = [](QWidget *widget) { return widget->sizeHint().width(); };
    const int count = int(m_buttons.size());
    int shown = 0, used = 0;
    // With room 120, a mark of 20, separators of 5 and titles of 40, 30 and 50 from the outside
    // in, used grows to 55 and then 90; the outermost would make it 130 and goes into the menu.
    // The innermost is taken without a test, and the outermost needs no room for the mark, since
    // nothing would be hidden.
    while (shown < count) {
        const int k = count - 1 - shown;
        const int next = used + widthOf(m_buttons[k]) + (k > 0 ? widthOf(m_separators[k - 1]) : 0);
        const int markRoom = k > 0 ? widthOf(m_outerButton) + widthOf(m_separators[k - 1]) : 0;
        if (shown > 0 && next + markRoom > room)
            break;
        used = next;
        ++shown;
    }
    const int hidden = count - shown;
    QMenu *menu = m_outerButton->menu();
    // An entry may be the one whose click changed the path: deleted later.
    for (QAction *entry : menu->actions()) {
        menu->removeAction(entry);
        entry->deleteLater();
    }
    for (int k = 0; k < count; ++k) {
        m_buttons[k]->setVisible(k >= hidden);
        // Separator k - 1 stands before button k and shares its visibility, so the first visible
        // button is still set off from the mark.
        if (k > 0)
            m_separators[k - 1]->setVisible(k >= hidden);
        if (k < hidden) {
            // The offset is captured by value, since m_cells may hold another path by the time the
            // entry is clicked.
            const quint64 offset = m_cells[k].fileOffset;
            connect(menu->addAction(m_cells[k].title), &QAction::triggered, this,
                    [this, offset] { emit clickedPath(offset); });
        }
    }
    m_outerButton->setVisible(hidden > 0);
    // Alone and still too wide: the innermost's title elided.
    if (count > 0 && hidden == count - 1) {
        QToolButton *innermost = m_buttons.last();
        const int allowed = room - (hidden > 0 ? widthOf(m_outerButton) + widthOf(m_separators.last()) : 0);
        // Padding is what the button adds around its text. A button of 150 with text of 138 has
        // 12, so in an allowed width of 100 the title is elided to 88.
        const int padding = widthOf(innermost) - innermost->fontMetrics().horizontalAdvance(m_cells.last().title);
        if (widthOf(innermost) > allowed)
            innermost->setText(innermost->fontMetrics().elidedText(
                m_cells.last().title, Qt::ElideMiddle, std::max(allowed - padding, 0)));
    }
}

void PathBar::setPathComponentCells(const QList<FileOffsetPathComponentCell> &cells)
{
    // An unchanged path keeps its buttons, which spares a rebuild when the position moves within
    // the same results.
    if (cells == m_cells)
        return;
    m_cells = cells;
    auto *row = static_cast<QHBoxLayout *>(layout());
    m_buttons.clear();
    m_separators.clear();
    // A button may be the one whose click changed the path: deleted later.
    while (row->count() > 2) {
        QLayoutItem *item = row->takeAt(1);
        // Deletion waits for the event loop, so the old widget is hidden now to keep it from
        // showing beside the new ones.
        item->widget()->hide();
        item->widget()->deleteLater();
        // takeAt hands over the layout item, which is separate from its widget and has to be
        // deleted here.
        delete item;
    }
    for (int k = 0; k < cells.size(); ++k) {
        if (k > 0) {
            m_separators << new QLabel(QStringLiteral("›"));
            // Inserting before the last item keeps the stretch at the end and the cells in order.
            // There is one separator fewer than there are buttons, which the indexing in fitTitles
            // depends on.
            row->insertWidget(row->count() - 1, m_separators.last());
        }
        auto *button = new QToolButton;
        button->setAutoRaise(true);
        button->setText(cells[k].title);
        button->setToolTip(QString::number(cells[k].fileOffset));
        const quint64 offset = cells[k].fileOffset;
        connect(button, &QToolButton::clicked, this, [this, offset] { emit clickedPath(offset); });
        row->insertWidget(row->count() - 1, button);
        m_buttons << button;
    }
    fitTitles();
}
