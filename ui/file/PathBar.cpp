#include "file/PathBar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QResizeEvent>

#include <algorithm>
#include <numeric>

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
    RC rc = ResultQueryParent(start, &parent);
    if (!rc && !parent)
        rc = ResultsQueryRootResult(results, &parent);
    if (!rc)
        rc = ResultQueryIndex(start, &index);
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

// The width no button may pass so that all of widths fit in room: the narrower ones keep
// theirs, the wider ones share what is left.
int widestShare(QList<int> widths, int room)
{
    std::sort(widths.begin(), widths.end());
    for (int k = 0; k < widths.size(); ++k) {
        const int share = std::max(room, 0) / int(widths.size() - k);
        if (widths[k] > share)
            return share;
        room -= widths[k];
    }
    return widths.isEmpty() ? 0 : widths.last();
}

} // namespace

QList<FileOffsetPathComponentCell> pathComponentCells(RESULTS *results, int64_t position)
{
    QList<FileOffsetPathComponentCell> cells;
    if (!results)
        return cells;
    DYNAMIC_ARRAY stack;
    DynamicArrayInit(&stack, sizeof(RESULT *));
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
    layout->addStretch();
    setFixedHeight(QToolButton().sizeHint().height());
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
    QList<int> full; // each button's width with its whole title
    const QMargins margins = layout()->contentsMargins();
    int room = width() - margins.left() - margins.right();
    for (int k = 0; k < layout()->count(); ++k)
        if (QWidget *widget = layout()->itemAt(k)->widget(); widget && !m_buttons.contains(widget))
            room -= widget->sizeHint().width();
    for (int k = 0; k < m_buttons.size(); ++k) {
        m_buttons[k]->setText(m_cells[k].title);
        full << m_buttons[k]->sizeHint().width();
    }
    // The innermost result keeps up to half the room; the others share the rest.
    int innermost = full.isEmpty() ? 0 : full.last();
    if (std::accumulate(full.begin(), full.end(), 0) > room)
        innermost = std::min(innermost, room / 2);
    const int cap = widestShare(full.mid(0, full.size() - 1), room - innermost);
    // The outer ones first: an elided title keeps at least its mark, the innermost takes what
    // they leave.
    int used = 0;
    for (int k = 0; k + 1 < m_buttons.size(); ++k)
        used += elide(k, cap);
    if (!m_buttons.isEmpty())
        elide(int(m_buttons.size()) - 1, std::min(full.last(), std::max(room - used, 0)));
}

int PathBar::elide(int index, int allowed)
{
    QToolButton *button = m_buttons[index];
    const QString &title = m_cells[index].title;
    const int full = button->sizeHint().width();
    if (full <= allowed)
        return full;
    const int padding = full - button->fontMetrics().horizontalAdvance(title);
    button->setText(
        button->fontMetrics().elidedText(title, Qt::ElideMiddle, std::max(allowed - padding, 0)));
    return button->sizeHint().width();
}

void PathBar::setPathComponentCells(const QList<FileOffsetPathComponentCell> &cells)
{
    if (cells == m_cells)
        return;
    m_cells = cells;
    auto *row = static_cast<QHBoxLayout *>(layout());
    m_buttons.clear();
    // A button may be the one whose click changed the path: deleted later.
    while (row->count() > 1) {
        QLayoutItem *item = row->takeAt(0);
        item->widget()->hide();
        item->widget()->deleteLater();
        delete item;
    }
    for (int k = 0; k < cells.size(); ++k) {
        if (k > 0)
            row->insertWidget(row->count() - 1, new QLabel(QStringLiteral("›")));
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
