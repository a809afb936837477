/*
 * Connects a hex view to a find panel that is built on first use. Both find commands go through
 * ensurePanel(), which gives the panel's controller the view's current encoding and the array
 * again each time. Hits come back through the observer methods, which select one in the view or
 * repaint it. The array is held through a reference taken in the constructor and released in the
 * destructor.
 */
#include "DocumentFindCommands.h"

#include <QWidget>

#include "file/FindPanel.h"
#include "file/HexView.h"
#include "file/SelectionController.h"
#include "file/StringFactory.h"
#include "trace.h"

static const char kSource[] = "ui/file/DocumentFindCommands";

DocumentFindCommands::DocumentFindCommands(QWidget *window, HexView *view, BYTEARRAY *array)
    : QObject(window), m_window(window), m_view(view)
{
    if (RC rc = ByteArrayCreateReference(&m_array, array))
        TRACE_RC(rc);
}

DocumentFindCommands::~DocumentFindCommands()
{
    // The view draws results that come from the panel's controller, so it must let go of them
    // before the panel is deleted. The guarded pointer is null if the view went first.
    if (m_view)
        m_view->setFindResults(nullptr);
    delete m_panel;
    if (m_array && ByteArrayDestroy(m_array))
        TRACE_DESTROY_FAILED(m_array, "ByteArrayDestroy");
}

FindPanel *DocumentFindCommands::ensurePanel()
{
    if (!m_panel) {
        m_panel = new FindPanel(m_window);
        m_panel->controller().setResultObserver(this);
        m_view->setFindResults(m_panel->controller().findResults());
    }
    FindController &controller = m_panel->controller();
    const QString encoding = m_view->encoding();
    controller.setCurrentEncoding(encoding.isEmpty() ? QStringLiteral("ISO_8859-1:1987") : encoding);
    controller.setByteArray(m_array);
    return m_panel;
}

void DocumentFindCommands::find()
{
    FindPanel *panel = ensurePanel();
    if (panel->isVisible())
        panel->controller().restartFind();
    panel->show();
    panel->raise();
    panel->activateWindow();
}

void DocumentFindCommands::findUsingSelection()
{
    const QByteArray bytes = selectionData(kSelectionBytes);
    // The hex value is set before find(), so a panel that is already visible restarts its search
    // with the new bytes.
    ensurePanel()->controller().value().setHexValue(StringFactory::hexFromData(bytes));
    find();
}

QByteArray DocumentFindCommands::selectionData(int maxLength) const
{
    QByteArray data;
    SelectionController *selection = m_view->selectionController();
    BYTEVIEW *view = nullptr;
    if (!selection || !m_array || ByteViewCreate(&view, m_array))
        return data;
    for (int k = 0; k < selection->count() && data.size() < maxLength; ++k) {
        const ByteSelection *s = selection->selectionAtIndex(k);
        // The last range is cut to the room left: with maxLength 128, selections of 100 and 50
        // bytes give 100 and then 28. A failed access ends the loop and keeps the bytes gathered
        // so far.
        const BYTEARRAYRANGE range = {
            uint64_t(s->firstByte()),
            std::min<uint64_t>(uint64_t(s->length()), uint64_t(maxLength - data.size()))};
        const BYTE *bytes = nullptr;
        if (RC rc = ByteViewAccess(view, &range, &bytes)) {
            TRACE_RC(rc);
            break;
        }
        data.append(reinterpret_cast<const char *>(bytes), qsizetype(range.Length));
    }
    if (ByteViewDestroy(view))
        TRACE_DESTROY_FAILED(view, "ByteViewDestroy");
    return data;
}

void DocumentFindCommands::byteArrayWillChange()
{
    if (m_panel)
        m_panel->controller().byteArrayWillChange();
}

void DocumentFindCommands::byteArrayDidChange()
{
    if (m_panel)
        m_panel->controller().byteArrayDidChange();
}

void DocumentFindCommands::selectResultAtPos(uint64_t position, uint64_t length)
{
    SelectionController *selection = m_view->selectionController();
    if (!selection || length == 0)
        return;
    selection->removeAllSelections(false);
    // The end is inclusive: position 16 with length 4 selects 16 to 19.
    selection->addSelection(int64_t(position), int64_t(position + length - 1));
    m_view->ensurePosVisible(int64_t(position));
    m_view->viewport()->update();
}

void DocumentFindCommands::findResultsChanged()
{
    m_view->viewport()->update();
}
