#include "file/PathBar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>

#include "dynarray.h"
#include "shell/EngineString.h"
#include "trace.h"

static const char kSource[] = "ui/file/PathBar";

namespace {

QString titleOf(RESULT *result)
{
    RESULT_TYPE type = 0;
    if (RC rc = ResultQueryType(result, &type)) {
        TRACE_RC(rc);
        return QString();
    }
    if (type != RESULT_STRUCTURE_ELEMENT_TYPE && type != RESULT_STRUCTURE_START_TYPE)
        return PathBar::tr("<unused>");
    HSTRING name = nullptr;
    int32_t iteration = 0;
    HSTRUCTURE structure = nullptr;
    STRUCTURE_ELEMENT *element = nullptr;
    RC rc = ResultQueryName(result, &name);
    if (!rc)
        rc = type == RESULT_STRUCTURE_START_TYPE
                 ? ResultQueryStructure(result, &structure, &iteration)
                 : ResultQueryStructureElement(result, &element, nullptr, &iteration);
    if (rc) {
        TRACE_RC(rc);
        return QString();
    }
    return QStringLiteral("%1[%2]").arg(EngineString::toQString(name)).arg(iteration);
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
            cells.append({start, titleOf(result)});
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
}

void PathBar::setPathComponentCells(const QList<FileOffsetPathComponentCell> &cells)
{
    if (cells == m_cells)
        return;
    m_cells = cells;
    auto *row = static_cast<QHBoxLayout *>(layout());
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
    }
}
