/*
 * Draws a byte array as offset, hex and text columns and turns mouse, keyboard and input method
 * events into selection changes and edits. A line producer supplies the lines, HexLayout the
 * geometry, and the selection controller the caret and the selections. The exact top line is kept
 * here, as the scroll bar may be scaled. Layout is renewed in the order offset width, bytes per
 * line, frame height, because each depends on the one before. Edits run inside an EditBracket,
 * which ties the array's change to the selection states for undo and redo.
 */
#include "HexView.h"

#include <QAccessibleWidget>
#include <QApplication>
#include <QContextMenuEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QThread>
#include <QUndoStack>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>

#include "ColumnHeaderView.h"
#include "HexViewContextMenu.h"
#include "ProgressScroller.h"
#include "SelectionController.h"
#include "element.h"
#include "lineproducersimple.h"
#include "structure.h"
#include "file/PasteboardController.h"
#include "file/StringFactory.h"
#include "shell/AppNotifications.h"
#include "shell/PreferencesController.h"
#include "shell/ProcessServices.h"
#include "shell/Settings.h"
#include "trace.h"

static const char kSource[] = "ui/file/HexView";

namespace {

const int kCaretInterval = 600;
const int kAutoscrollInterval = 50;

// The fallback is used without settings and also for a stored value that is no valid colour. An
// invalid QColor must not get through, since the painting code reads it as "draw nothing".
QColor settingColor(const Settings *settings, const char *key, const QColor &fallback)
{
    if (!settings)
        return fallback;
    const QColor color = settings->color(QString::fromLatin1(key));
    return color.isValid() ? color : fallback;
}

// Assistive tools see the view as a group named "Hex Editor".
QAccessibleInterface *accessibleHexView(const QString &className, QObject *object)
{
    if (className != QLatin1String("HexView") || !object->isWidgetType())
        return nullptr;
    return new QAccessibleWidget(static_cast<QWidget *>(object), QAccessible::Grouping,
                                 QStringLiteral("Hex Editor"));
}

template <typename T> const T *entriesOf(const DYNAMIC_ARRAY &array)
{
    return static_cast<const T *>(array.pEntries);
}

} // namespace

HexView::HexView(QWidget *parent)
    : QAbstractScrollArea(parent), m_pasteboard(new PasteboardController(this))
{
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled);
    // The static's initializer runs once per process, so the factory is installed once however
    // many views are created.
    static const bool factoryInstalled = (QAccessible::installFactory(accessibleHexView), true);
    (void)factoryInstalled;
    setAccessibleName(QStringLiteral("Hex Editor"));
    m_header = new ColumnHeaderView(this);
    // This has to come before the connections to verticalScrollBar() below, because Qt deletes the
    // former bar when it is replaced.
    setVerticalScrollBar(new ProgressScroller);
    m_caretTimer.setInterval(kCaretInterval);
    connect(&m_caretTimer, &QTimer::timeout, this, [this] {
        m_caretOn = !m_caretOn;
        viewport()->update();
    });
    m_autoscrollTimer.setInterval(kAutoscrollInterval);
    connect(&m_autoscrollTimer, &QTimer::timeout, this, &HexView::autoscroll);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        const uint64_t maxTop = HexLayout::maxTopLine(lineCount(), visibleLines());
        const uint64_t top = HexLayout::topLineFromScrollBar(value, maxTop);
        if (top != m_topLine && HexLayout::scrollBarValue(m_topLine, maxTop) != value) {
            m_topLine = top;
            viewport()->update();
            emit topLineChanged(m_topLine);
        }
    });
    connect(horizontalScrollBar(), &QScrollBar::valueChanged, m_header,
            [this](int value) { m_header->setHorizontalOffset(value); });
    // Reading the settings ends in setFont, which uses the header and both scroll bars, so those
    // have to exist by now.
    readSettings();
    if (Settings *settings = Settings::shared())
        connect(settings, &Settings::changed, this, &HexView::settingChanged);
    if (AppNotifications *notices = AppNotifications::shared())
        connect(notices, &AppNotifications::hexViewFontChanged, this, &HexView::fontChanged);
    // The header's height is a line's height, which is known only after the font was set above.
    // Without settings the header is shown.
    setHeaderVisible(!Settings::shared() ||
                     Settings::shared()->value(QStringLiteral("displayHexViewHeaderLine")).toBool());
}

int HexView::preferredWidth() const
{
    return int(std::ceil(m_layout.contentWidth())) + 2 * frameWidth()
           + verticalScrollBar()->sizeHint().width();
}

// The cast relies on the bar installed by the constructor staying in place.
ProgressScroller *HexView::progressScroller() const
{
    return static_cast<ProgressScroller *>(verticalScrollBar());
}

HexView::~HexView()
{
    detach();
    setResults(nullptr);
    setFindResults(nullptr);
}

// The view holds a reference of its own and gives up the former one first. A caller passing the
// object already shown must therefore hold a reference itself. Null takes the results away.
void HexView::setResults(RESULTS *results)
{
    if (m_results && ResultsDestroy(m_results))
        TRACE_DESTROY_FAILED(m_results, "ResultsDestroy");
    m_results = nullptr;
    if (results)
        ResultsCreateReference(&m_results, results);
    viewport()->update();
}

// The entries are read as BYTEARRAYRANGE when painting, which also expects them in ascending order
// of position. The reference is handled as in setResults.
void HexView::setFindResults(SORTCOL *hits)
{
    if (m_findResults && SortColDestroy(m_findResults))
        TRACE_DESTROY_FAILED(m_findResults, "SortColDestroy");
    m_findResults = nullptr;
    if (hits)
        SortColCreateReference(&m_findResults, hits);
    viewport()->update();
}

void HexView::readSettings()
{
    const Settings *s = Settings::shared();
    // The values are matched to the members by position, so a new colour has to be inserted at the
    // same place in both lists.
    m_colors = {settingColor(s, "mainSelectionFillColor", QColor(181, 213, 255)),
                settingColor(s, "mainSelectionStrokeColor", QColor(56, 117, 215)),
                settingColor(s, "secondarySelectionFillColor", QColor(220, 220, 220)),
                settingColor(s, "secondarySelectionStrokeColor", QColor(150, 150, 150)),
                settingColor(s, "hexViewLineColor", QColor(244, 244, 250)),
                settingColor(s, "hexViewBackgroundColor", Qt::white),
                settingColor(s, "hexViewTextColor", Qt::black),
                settingColor(s, "lineOffsetColor", QColor(120, 120, 120)),
                settingColor(s, "searchHighlightColor", QColor(255, 240, 80)),
                QColor::fromRgbF(1.0f, 0.882f, 0.478f),
                settingColor(s, "invalidCharColor", QColor(255, 170, 170)),
                settingColor(s, "diffEqualColor", Qt::white),
                settingColor(s, "diffDifferentColor", QColor(255, 200, 120)),
                settingColor(s, "diffInsertColor", QColor(170, 230, 170)),
                settingColor(s, "diffDeleteColor", QColor(240, 160, 160)),
                settingColor(s, "diffNotPresentColor", QColor(230, 230, 230))};
    if (!s) {
        setFont(PreferencesController::defaultHexViewFont());
        return;
    }
    m_highlightInvalid = s->value(QStringLiteral("highlightInvalidBytes")).toBool();
    m_offsetPrefix = s->value(QStringLiteral("displayLineOffsetPrefix")).toBool();
    const int format = s->value(QStringLiteral("LineOffsetFormat")).toInt();
    // A stored number outside 0 to 3 leaves the present format unchanged.
    if (format >= 0 && format <= 3)
        m_lineOffsetFormat = format;
    m_bytesPerColumn = s->value(QStringLiteral("bytesPerColumn")).toInt();
    m_bytesPerLinePreference = s->value(QStringLiteral("hexViewBytesPerLine")).toInt();
    // The font comes last because setFont lays out the view again and uses the preferences read
    // above.
    setFont(PreferencesController::hexViewFont(s));
}

void HexView::settingChanged(const QString &key)
{
    if (key == QLatin1String("hexViewBytesPerLine")) {
        setBytesPerLinePreference(Settings::shared()->value(key).toString());
    } else if (key == QLatin1String("bytesPerColumn")) {
        setBytesPerColumn(Settings::shared()->value(key).toInt());
    } else if (key == QLatin1String("displayHexViewHeaderLine")) {
        setHeaderVisible(Settings::shared()->value(key).toBool());
    } else if (key.endsWith(QLatin1String("Color")) || key == QLatin1String("highlightInvalidBytes") ||
               key == QLatin1String("displayLineOffsetPrefix") ||
               key == QLatin1String("LineOffsetFormat")) {
        // Reading the settings only stores the offset format and the prefix. updateOffsetChars
        // passes them to the producer and reads the new width, which in turn can change how many
        // bytes fit in a line.
        readSettings();
        updateOffsetChars();
        updateBytesPerLine();
        updateFrameHeight();
        viewport()->update();
    }
}

void HexView::fontChanged()
{
    setFont(PreferencesController::hexViewFont(Settings::shared()));
}

// Gives up the producer and the array. The callback is removed first, because a shared producer
// can outlive this view and would go on calling it through the context pointer. With the length at
// 0 and no producer, paintLines draws nothing.
void HexView::detach()
{
    if (m_producer) {
        LineProducerRemoveChangeCallback(m_producer, producerChanged, this);
        if (LineProducerDestroy(m_producer))
            TRACE_DESTROY_FAILED(m_producer, "LineProducerDestroy");
        m_producer = nullptr;
    }
    if (m_array && ByteArrayDestroy(m_array))
        TRACE_DESTROY_FAILED(m_array, "ByteArrayDestroy");
    m_array = nullptr;
    m_length = 0;
}

void HexView::setByteArray(BYTEARRAY *array, LINE_PRODUCER *producer)
{
    detach();
    // The change of the top line is remembered here but announced only at the end, when listeners
    // find a view that is completely laid out.
    const bool moved = m_topLine != 0;
    m_topLine = 0;
    if (array) {
        // Each step runs only if the ones before succeeded. A producer passed in is shared through
        // a new reference; without one the view creates a simple producer for its array. After a
        // failure the error is traced and the view keeps what was set up so far.
        RC rc = ByteArrayCreateReference(&m_array, array);
        if (!rc)
            rc = ByteArrayQueryLength(m_array, &m_length);
        if (!rc && producer)
            rc = LineProducerCreateReference(&m_producer, producer);
        else if (!rc)
            rc = LineProducerSimpleCreate(&m_producer, m_array, StringFactory::shared().handle());
        if (!rc)
            rc = LineProducerAddChangeCallback(m_producer, producerChanged, this);
        // setEncoding may have been called before there was a producer, so the remembered encoding
        // is applied to the new one.
        if (!rc && !m_encoding.isEmpty())
            rc = LineProducerSetEncoding(m_producer, m_encoding.toLatin1().constData());
        if (rc)
            TRACE_RC(rc);
    }
    passLengthToSelection();
    // Offset width, bytes per line and frame height follow in this order: the space left for bytes
    // depends on the offset column, and the number of lines on the bytes per line.
    updateOffsetChars();
    updateBytesPerLine();
    updateFrameHeight();
    viewport()->update();
    if (moved)
        emit topLineChanged(m_topLine);
}

void HexView::setSelectionController(SelectionController *controller)
{
    m_selection = controller;
    if (!controller)
        return;
    // The controller gets the line width and the file length before gotoPosition, so that it
    // places the caret with valid limits.
    controller->setBytesPerLine(bytesPerLine());
    controller->setCaretObserver(this);
    controller->setFileLength(int64_t(m_length));
    // An empty file has no byte to overwrite, so it starts in insert mode.
    if (m_length == 0)
        controller->setInsertMode(true);
    connect(controller, &SelectionController::selectionChange, viewport(),
            qOverload<>(&QWidget::update));
    controller->gotoPosition(0);
    updateCaretTimer();
}

void HexView::refreshAfterEdit()
{
    if (!m_array) {
        TRACE_RC(RC_INVALID_PARAMETER);
        return;
    }
    uint64_t length = 0;
    if (RC rc = ByteArrayQueryLength(m_array, &length)) {
        TRACE_RC(rc);
        return;
    }
    // Only a change of length affects the offset width and the line count. The repaint below is
    // done in either case, since bytes can change in place.
    if (length != m_length) {
        m_length = length;
        updateOffsetChars();
        updateBytesPerLine();
        updateFrameHeight();
    }
    passLengthToSelection();
    viewport()->update();
}

void HexView::passLengthToSelection()
{
    if (!m_selection)
        return;
    m_selection->setFileLength(int64_t(m_length));
    // Only a file that has become empty while overwriting goes on from here, for example after its
    // last byte was deleted.
    if (m_length > 0 || m_selection->insertMode())
        return;
    // Nothing is left to overwrite: typing inserts.
    m_selection->setInsertMode(true);
    m_selection->gotoPosition(0);
    emit insertModeChanged(true);
    updateCaretTimer();
}

// The context is the view registered in setByteArray. On a foreign thread the change is queued
// with the view as receiver, so Qt drops the call if the view is destroyed first. The enum is
// captured by value, as the producer's call has returned by the time the lambda runs.
RC HexView::producerChanged(LINE_PRODUCER *, void *context, LINE_PRODUCER_CHANGE change)
{
    HexView *view = static_cast<HexView *>(context);
    if (QThread::currentThread() != view->thread()) {
        // A compare thread rebuilding a shared line map: the view changes on its own thread.
        QMetaObject::invokeMethod(
            view, [view, change] { view->producerChangedOnViewThread(change); },
            Qt::QueuedConnection);
        return 0;
    }
    view->producerChangedOnViewThread(change);
    return 0;
}

// Renews only what the change affects. New bytes per line alter the line count too, while a new
// line count concerns the scroll range alone. The repaint follows for unknown kinds as well.
void HexView::producerChangedOnViewThread(LINE_PRODUCER_CHANGE change)
{
    switch (change) {
    case LINE_PRODUCER_CHANGE_BYTES_PER_LINE:
        updateBytesPerLine();
        updateFrameHeight();
        break;
    case LINE_PRODUCER_CHANGE_LINE_COUNT:
    case LINE_PRODUCER_CHANGE_ROWS:
        updateFrameHeight();
        break;
    case LINE_PRODUCER_CHANGE_OFFSET_WIDTH:
        updateOffsetChars();
        break;
    default:
        break;
    }
    viewport()->update();
}

void HexView::setFont(const QFont &font)
{
    m_font = font;
    m_font.setKerning(false);
    // Entry 0 is the view's own font; fallbackGlyph appends others after it. Glyph indexes are
    // valid only within their font, so both glyph caches are emptied together with this list.
    m_fonts.assign(1, FontRun{QRawFont::fromFont(m_font), {}, {}});
    std::fill(std::begin(m_latinGlyphs), std::end(m_latinGlyphs), Glyph());
    m_otherGlyphs.clear();
    // The dot stands in for characters that no font can show, and for the code unit 0.
    const QChar dot(u'.');
    int found = 1;
    m_defaultGlyph = {0, 0};
    m_fonts.front().font.glyphIndexesForChars(&dot, 1, &m_defaultGlyph.index, &found);
    const QFontMetricsF metrics(m_font);
    m_layout.setFontMetrics({metrics.maxWidth(), metrics.lineSpacing(), metrics.ascent()});
    m_header->setFont(m_font);
    updateBytesPerLine();
    updateFrameHeight();
    viewport()->update();
}

void HexView::setDisplayText(bool display)
{
    if (display == m_displayText)
        return;
    m_displayText = display;
    m_layout.setDisplayText(display);
    // The producer is told as well as the layout, so that both agree on whether there is a text
    // column. In automatic mode the space freed or taken changes the bytes per line.
    if (m_producer)
        LineProducerSetTextDisplayed(m_producer, display);
    updateBytesPerLine();
    updateFrameHeight();
    viewport()->update();
}

void HexView::setBytesPerLinePreference(const QString &preference)
{
    bool number = false;
    const int value = preference.toInt(&number);
    // 0 stands for automatic. Text that is no number, zero and negative numbers all end there:
    // "24" gives 24, while "-3" and "abc" give 0.
    m_bytesPerLinePreference = number && value > 0 ? value : 0;
    // An unusable preference is replaced in the settings by "auto". Leaving out "auto" itself
    // stops the writing from repeating when that change is reported back to this view.
    if (m_bytesPerLinePreference == 0 && preference != QLatin1String("auto") && Settings::shared())
        Settings::shared()->setValue(QStringLiteral("hexViewBytesPerLine"), QStringLiteral("auto"));
    updateBytesPerLine();
    updateFrameHeight();
    viewport()->update();
}

// 0 means no columns; paintShading then shades every second line instead.
void HexView::setBytesPerColumn(int32_t bytes)
{
    m_bytesPerColumn = std::max(bytes, 0);
    updateBytesPerLine();
    viewport()->update();
}

void HexView::setEncoding(const QString &encoding)
{
    // The name is kept even without a producer, for setByteArray to apply later and for writing,
    // copying and pasting text.
    m_encoding = encoding;
    if (m_producer)
        if (RC rc = LineProducerSetEncoding(m_producer, encoding.toLatin1().constData()))
            TRACE_RC(rc);
    viewport()->update();
}

void HexView::setColors(const HexViewColors &colors)
{
    m_colors = colors;
    viewport()->update();
}

// The header sits in the margin above the viewport, so the margin has to be as high as the header,
// or 0 when it is hidden. The header is no part of the scroll area's own layout, which is why its
// geometry is set by hand here and again on each resize.
void HexView::setHeaderVisible(bool visible)
{
    m_header->setVisible(visible);
    const int height = visible ? int(std::ceil(m_layout.lineHeight())) : 0;
    setViewportMargins(0, height, 0, 0);
    m_header->setGeometry(frameWidth(), frameWidth(), viewport()->width(), height);
}

// Without a producer, or when the query fails, there are 0 lines, which callers treat as an empty
// view.
uint64_t HexView::lineCount() const
{
    uint64_t count = 0;
    if (m_producer)
        if (RC rc = LineProducerQueryLineCount(m_producer, &count))
            TRACE_RC(rc);
    return count;
}

int32_t HexView::visibleLines() const
{
    return m_layout.fullyVisibleLines(viewport()->height());
}

void HexView::updateOffsetChars()
{
    if (!m_producer) {
        m_layout.setOffsetChars(0);
        return;
    }
    // Format and prefix are handed over before the settings are queried, because the widths read
    // below depend on them.
    LineProducerSetLineOffsetFormat(m_producer, m_lineOffsetFormat);
    LineProducerSetLineOffsetPrefix(m_producer, m_offsetPrefix);
    LINE_PRODUCER_SETTINGS *settings = nullptr;
    if (RC rc = LineProducerQuerySettings(m_producer, &settings)) {
        TRACE_RC(rc);
        return;
    }
    // The pointer leads to the producer's settings, so this assignment changes the producer
    // directly.
    settings->highlightInvalidBytes = m_highlightInvalid;
    // A prefix of 2 and 8 digits, for example, make an offset column of 10 characters.
    m_layout.setOffsetChars(settings->prefixWidth + settings->digitWidth);
    m_header->setLayout(m_layout);
}

int32_t HexView::preferredBytesPerLine() const
{
    return m_layout.preferredBytesPerLine(viewport()->width());
}

void HexView::setAutomaticBytesPerLine(bool automatic)
{
    m_automaticBytesPerLine = automatic;
    updateBytesPerLine();
    updateFrameHeight();
    viewport()->update();
}

// 0 means the number is not known, and updateBytesPerLine then keeps the present one.
int32_t HexView::producerBytesPerLine() const
{
    LINE_PRODUCER_SETTINGS *settings = nullptr;
    if (!m_producer || LineProducerQuerySettings(m_producer, &settings) != 0 || !settings)
        return 0;
    return settings->bytesPerLine;
}

// Takes the number from one of three sources: from the producer when the automatic mode is off,
// else from the user's preference, else from the viewport's width. With the mode off the view
// follows a number set elsewhere; with it on the view decides and tells the producer.
void HexView::updateBytesPerLine()
{
    const int32_t candidate = !m_automaticBytesPerLine      ? producerBytesPerLine()
                              : m_bytesPerLinePreference > 0 ? m_bytesPerLinePreference
                                                             : preferredBytesPerLine();
    // A candidate of 0, from an unknown number or a viewport too narrow for one byte, is ignored.
    if (candidate > 0 && candidate != m_layout.bytesPerLine()) {
        m_layout.setBytesPerLine(candidate);
        // The controller needs the same line width, or moving up and down would miss the byte
        // above or below the caret.
        if (m_selection)
            m_selection->setBytesPerLine(candidate);
    }
    // The number is passed on even when it did not change, since the producer may have been
    // attached only just now.
    if (m_producer && m_automaticBytesPerLine)
        if (RC rc = LineProducerSetBytesPerLine(m_producer, m_layout.bytesPerLine()))
            TRACE_RC(rc);
    m_header->setLayout(m_layout);
    m_header->setBytesPerColumn(m_bytesPerColumn);
}

void HexView::updateFrameHeight()
{
    // The top line is limited again, because a shorter file or fewer lines can leave it beyond the
    // new end.
    const uint64_t maxTop = HexLayout::maxTopLine(std::max<uint64_t>(lineCount(), 1), visibleLines());
    m_topLine = std::min(m_topLine, maxTop);
    QScrollBar *bar = verticalScrollBar();
    // Changing the range or value would otherwise run the valueChanged handler, which could
    // replace the exact top line by the rounded one of a scaled bar.
    const QSignalBlocker blocker(bar);
    bar->setRange(0, HexLayout::scrollBarMaximum(maxTop));
    bar->setPageStep(visibleLines());
    bar->setSingleStep(1);
    bar->setValue(HexLayout::scrollBarValue(m_topLine, maxTop));
    QScrollBar *across = horizontalScrollBar();
    across->setRange(0, std::max(0, int(std::ceil(m_layout.contentWidth())) - viewport()->width()));
    across->setPageStep(viewport()->width());
}

// Callers may pass a line beyond the end, as it is limited to the last full view. The bar is moved
// with its signals blocked, so topLineChanged is emitted from here, and only if the line really
// changed.
void HexView::setTopLine(uint64_t line)
{
    const uint64_t maxTop = HexLayout::maxTopLine(lineCount(), visibleLines());
    const uint64_t before = m_topLine;
    m_topLine = std::min(line, maxTop);
    const QSignalBlocker blocker(verticalScrollBar());
    verticalScrollBar()->setValue(HexLayout::scrollBarValue(m_topLine, maxTop));
    viewport()->update();
    if (m_topLine != before)
        emit topLineChanged(m_topLine);
}

void HexView::scrollToBytePos(uint64_t position)
{
    setTopLine(position / uint64_t(bytesPerLine()));
}

void HexView::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    // isHidden() tells whether the header was switched off. isVisible() would also be false while
    // the window is not shown yet, and the header would get lost at the first resize.
    setHeaderVisible(!m_header->isHidden());
    updateBytesPerLine();
    updateFrameHeight();
}

void HexView::scrollContentsBy(int, int)
{
    // The viewport is painted again from m_topLine instead of having its pixels moved.
    viewport()->update();
}

QColor HexView::stateColor(int32_t state) const
{
    switch (state) {
    case LINE_BYTE_STATE_INVALID:
        // Invalid characters are marked only if the setting asks for it and no results are shown,
        // whose own fills would compete with the mark. An invalid colour means that no background
        // is drawn.
        return m_highlightInvalid && !m_results ? m_colors.invalidChar : QColor();
    case LINE_BYTE_STATE_EQUAL:
        return m_colors.diffEqual;
    case LINE_BYTE_STATE_DIFFERENT:
        return m_colors.diffDifferent;
    case LINE_BYTE_STATE_INSERTED:
        return m_colors.diffInsert;
    case LINE_BYTE_STATE_DELETED:
        return m_colors.diffDelete;
    case LINE_BYTE_STATE_NOT_PRESENT:
        return m_colors.diffNotPresent;
    default:
        return QColor();
    }
}

void HexView::paintShading(QPainter &painter, const Visible &visible, bool text) const
{
    const double h = m_layout.lineHeight(), w = m_layout.charIncrement();
    const int32_t perLine = m_layout.bytesPerLine();
    const double height = visible.count * h;
    if (m_bytesPerColumn > 0) {
        // Every second column is shaded. With 4 bytes per column and 14 per line, the bands cover
        // bytes 4 to 7 and 12 to 13, the last one cut at the end of the line.
        for (int32_t k = m_bytesPerColumn; k < perLine; k += 2 * m_bytesPerColumn) {
            const int32_t n = std::min(m_bytesPerColumn, perLine - k);
            painter.fillRect(QRectF(m_layout.hexByteX(k) - w / 2, 0, 3 * w * n, height),
                             m_colors.line);
        }
        return;
    }
    const double left = m_layout.hexAreaLeft() - w / 2;
    const double right = text && m_displayText ? m_layout.textAreaRight()
                                               : m_layout.hexAreaRight() - w / 2;
    for (int32_t n = 0; n < visible.count; ++n)
        if ((visible.first + uint64_t(n)) % 2 == 1)
            painter.fillRect(QRectF(left, n * h, right - left, h), m_colors.line);
}

namespace {

QPainterPath pathOf(const std::vector<OutlineStep> &steps)
{
    QPainterPath path;
    for (const OutlineStep &step : steps)
        if (step.move)
            path.moveTo(step.x, step.y);
        else
            path.lineTo(step.x, step.y);
    return path;
}

// The path is taken by value because a fill closes it. Without a fill the stroke keeps the open
// sides that outlinePath left.
void drawOutline(QPainter &painter, QPainterPath path, const QColor &stroke, const QColor &fill)
{
    if (fill.isValid()) {
        path.closeSubpath();
        painter.fillPath(path, fill);
    }
    if (stroke.isValid())
        painter.strokePath(path, QPen(stroke, 1));
}

} // namespace

void HexView::outlineHex(QPainter &painter, const Visible &visible, uint64_t position,
                         uint64_t length, int inset, const QColor &stroke,
                         const QColor &fill) const
{
    // The range is cut to the visible bytes, which include a line above and a line below the
    // painted ones. A longer range thus has its cut edges outside the painted lines and does not
    // seem to end there.
    const uint64_t from = std::max(position, visible.from);
    const uint64_t to = std::min(position + length, visible.to);
    if (from >= to)
        return;
    const uint64_t perLine = uint64_t(m_layout.bytesPerLine());
    OutlineParams p;
    p.inset = inset;
    // Moving the origin half a character to the left lets the outline run through the gaps between
    // the bytes.
    p.xOrigin = m_layout.hexAreaLeft() + inset - m_layout.charIncrement() / 2;
    // Rows count from the first painted line, so the line above it is row -1. Both numbers are
    // made signed before the subtraction for that reason.
    p.firstRow = int64_t(from / perLine) - int64_t(visible.first);
    p.lastRow = int64_t((to - 1) / perLine) - int64_t(visible.first);
    p.firstColumn = int32_t(from % perLine);
    p.lastColumn = int32_t((to - 1) % perLine);
    drawOutline(painter, pathOf(m_layout.outlinePath(p)), stroke, fill);
}

int32_t HexView::textCellCount(uint64_t row) const
{
    LINE *line = nullptr;
    if (RC rc = LineProducerQueryLine(m_producer, row, &line, nullptr)) {
        TRACE_RC(rc);
        return 0;
    }
    // Each text cell has an entry in CharRanges, so its size is the number of cells. After a
    // failed query the row counts as empty.
    return line->CharRanges.cUsedEntries;
}

// The text cell covering position, looked for in its row and the rows above that a character
// can start in; exact when position is the cell's first byte (last: its last byte).
bool HexView::textCellOf(uint64_t position, bool last, TextCellEnd &end) const
{
    LINE_PRODUCER_SETTINGS *settings = nullptr;
    if (RC rc = LineProducerQuerySettings(m_producer, &settings)) {
        TRACE_RC(rc);
        return false;
    }
    const uint64_t row = position / uint64_t(m_layout.bytesPerLine());
    // A character can start at most as many rows above as it has bytes, even with one byte per
    // line. The subtraction is limited so that it stops at row 0.
    const uint64_t lowest = row - std::min<uint64_t>(row, uint64_t(std::max(settings->maxBytesPerChar, 1)));
    // Counting down this way also works for the unsigned row 0: from row 2 with lowest 0 it visits
    // 2, 1 and 0 and then ends without wrapping.
    for (uint64_t r = row + 1; r-- > lowest;) {
        LINE *line = nullptr;
        if (RC rc = LineProducerQueryLine(m_producer, r, &line, nullptr)) {
            TRACE_RC(rc);
            return false;
        }
        const auto *ranges = entriesOf<BYTEARRAYRANGE>(line->CharRanges);
        for (int32_t k = 0; k < line->CharRanges.cUsedEntries; ++k)
            if (ranges[k].Length > 0 && ranges[k].Pos <= position &&
                position < ranges[k].Pos + ranges[k].Length) {
                // For a character on bytes 8 to 10, a range starting at 8 or ending at 10 is
                // exact. One starting or ending at 9 cuts through the character, and textSegments
                // makes that cell a piece of its own.
                end = {int64_t(r), k,
                       last ? position == ranges[k].Pos + ranges[k].Length - 1
                            : position == ranges[k].Pos};
                return true;
            }
    }
    return false;
}

void HexView::outlineText(QPainter &painter, const Visible &visible, uint64_t position,
                          uint64_t length, const QColor &stroke, const QColor &fill) const
{
    const uint64_t from = std::max(position, visible.from);
    const uint64_t to = std::min(position + length, visible.to);
    TextCellEnd first, last;
    // The range can be drawn only if both of its ends lie in a text cell; otherwise the text
    // column shows nothing for it.
    if (from >= to || !textCellOf(from, false, first) || !textCellOf(to - 1, true, last))
        return;
    const std::vector<TextSegment> segments = HexLayout::textSegments(
        first, last, [this](int64_t row) { return textCellCount(uint64_t(row)); });
    const double w = m_layout.charIncrement();
    for (size_t k = 0; k < segments.size(); ++k) {
        const TextSegment &segment = segments[k];
        OutlineParams p;
        // Text cells follow one another without gaps, each one character wide.
        p.bytesPerGap = 0;
        p.charsPerByte = 1;
        p.inset = 0;
        p.xOrigin = m_layout.textAreaLeft();
        p.firstRow = segment.firstRow - int64_t(visible.first);
        p.lastRow = segment.lastRow - int64_t(visible.first);
        p.firstColumn = segment.firstCell;
        p.lastColumn = segment.lastCell;
        // The edges are given directly, as the number of text cells in a row can differ from the
        // number of bytes.
        p.useExplicit = true;
        p.explicitLeft = segment.firstCell * w;
        p.explicitRight = (segment.lastCell + 1) * w;
        // When only stroking, the sides where two pieces meet stay open, so that they look like
        // one outline. For a fill each piece is a closed shape.
        p.openStart = !fill.isValid() && k > 0;
        p.openEnd = !fill.isValid() && k + 1 < segments.size();
        // A character covered only in part gets a fill of its own, to show that the range does not
        // take in all of its bytes.
        const QColor segmentFill = segment.aligned || !fill.isValid() ? fill : m_colors.markedTextFill;
        drawOutline(painter, pathOf(m_layout.outlinePath(p)), stroke, segmentFill);
    }
}

// paintLines calls this twice, first for the fills and later for the strokes, so that results and
// hits come between them. The column being edited has the main colours and the other one the
// secondary colours.
void HexView::paintSelections(QPainter &painter, const Visible &visible, bool text,
                              bool fill) const
{
    const QColor none;
    const QColor hexFill = m_editingText ? m_colors.secondarySelectionFill : m_colors.mainSelectionFill;
    const QColor textFill = m_editingText ? m_colors.mainSelectionFill : m_colors.secondarySelectionFill;
    const QColor hexStroke =
        m_editingText ? m_colors.secondarySelectionStroke : m_colors.mainSelectionStroke;
    const QColor textStroke =
        m_editingText ? m_colors.mainSelectionStroke : m_colors.secondarySelectionStroke;
    for (const ByteSelection &s : m_selection->visibleSelections()) {
        const uint64_t position = uint64_t(s.firstByte()), length = uint64_t(s.length());
        // Selections that end before the visible bytes or start after them are skipped.
        if (position >= visible.to || position + length <= visible.from)
            continue;
        outlineHex(painter, visible, position, length, 1, fill ? none : hexStroke,
                   fill ? hexFill : none);
        if (text)
            outlineText(painter, visible, position, length, fill ? none : textStroke,
                        fill ? textFill : none);
    }
}

namespace {

QColor deviceColor(const RGBCOLOR &color)
{
    return QColor::fromRgbF(color.red, color.green, color.blue);
}

// A grammar's fill is drawn only when asked for and when it is not white.
QColor structureFill(const RGBCOLOR *color, bool colorStructures)
{
    if (!color || !colorStructures || (color->red == 1 && color->green == 1 && color->blue == 1))
        return QColor();
    return deviceColor(*color);
}

} // namespace

void HexView::paintResults(QPainter &painter, const Visible &visible, bool colorStructures) const
{
    RESULT *result = nullptr;
    int32_t index = 0, count = 0;
    bool found = false;
    // The query takes a position in bits, so byte 32 is asked for as 256. The starts compared
    // below are in bytes. The loop goes on from the index found.
    RC rc = ResultsQueryResultByPosition(m_results, visible.from * 8, &result, &index, &found);
    if (!rc)
        rc = ResultsQueryResultCount(m_results, &count);
    for (; !rc && index < count; ++index) {
        uint64_t start = 0;
        int64_t length = 0;
        RESULT_TYPE type = 0;
        rc = ResultsQueryResultByIndex(m_results, index, &result);
        if (!rc)
            rc = ResultQueryStart(result, &start);
        // The first result that starts behind the visible bytes ends the loop, which relies on
        // results being ordered by their start. An error leaves by the same way and is traced
        // after the loop.
        if (rc || start >= visible.to)
            break;
        rc = ResultQueryLength(result, &length);
        if (!rc)
            rc = ResultQueryType(result, &type);
        const RGBCOLOR *stroke = nullptr, *fill = nullptr;
        // An element without a stroke colour is outlined in black. Its inset of 1 keeps it inside
        // the outline of a structure, which is drawn with inset 0.
        if (!rc && type == RESULT_STRUCTURE_ELEMENT_TYPE) {
            STRUCTURE_ELEMENT *element = nullptr;
            rc = ResultQueryStructureElement(result, &element, nullptr, nullptr);
            if (!rc)
                rc = StructureElementQueryStrokeColor(element, &stroke);
            if (!rc)
                rc = StructureElementQueryFillColor(element, &fill);
            if (!rc && length > 0)
                outlineHex(painter, visible, start, uint64_t(length), 1,
                           stroke ? deviceColor(*stroke) : QColor(Qt::black),
                           structureFill(fill, colorStructures));
        } else if (!rc && (type == RESULT_STRUCTURE_START_TYPE || type == RESULT_STRUCTURE_END_TYPE)) {
            // A structure without a stroke colour gets no outline, unlike an element.
            HSTRUCTURE structure = nullptr;
            rc = ResultQueryStructure(result, &structure, nullptr);
            if (!rc && structure)
                rc = StructureQueryStrokeColor(structure, &stroke);
            if (!rc && structure)
                rc = StructureQueryFillColor(structure, &fill);
            if (!rc && length > 0)
                outlineHex(painter, visible, start, uint64_t(length), 0,
                           stroke ? deviceColor(*stroke) : QColor(),
                           structureFill(fill, colorStructures));
        }
    }
    if (rc)
        TRACE_RC(rc);
}

void HexView::paintFindHits(QPainter &painter, const Visible &visible, bool text) const
{
    const BYTEARRAYRANGE key = {visible.from, 0};
    int index = 0, count = 0;
    bool found = false;
    if (RC rc = SortColQueryElementByKey(m_findResults, &key, nullptr, &index, &found)) {
        TRACE_RC(rc);
        return;
    }
    SortColQueryElementCount(m_findResults, &count);
    // Without a hit exactly at visible.from, the search steps back one entry, because a hit that
    // starts earlier may still reach into the view.
    if (!found && index > 0)
        --index;
    for (; index < count; ++index) {
        void *value = nullptr;
        if (RC rc = SortColQueryElementByIndex(m_findResults, index, &value)) {
            TRACE_RC(rc);
            return;
        }
        const BYTEARRAYRANGE hit = *static_cast<const BYTEARRAYRANGE *>(value);
        // Hits are sorted by position, so nothing after this one can be visible.
        if (hit.Pos >= visible.to)
            break;
        if (hit.Pos + hit.Length < visible.from)
            continue;
        outlineHex(painter, visible, hit.Pos, hit.Length, 1, QColor(), m_colors.searchHighlight);
        if (text)
            outlineText(painter, visible, hit.Pos, hit.Length, QColor(), m_colors.searchHighlight);
    }
}

// Draws one line with its top at y: first the state backgrounds of the bytes and text cells, then
// the glyphs over them. Offset and content are sent off separately because they differ in colour.
void HexView::paintLine(QPainter &painter, const LINE &line, double y, bool text) const
{
    const double h = m_layout.lineHeight(), w = m_layout.charIncrement();
    const int32_t perLine = m_layout.bytesPerLine();
    const auto *states = entriesOf<int32_t>(line.ByteStates);
    for (int32_t k = 0; k < line.ByteStates.cUsedEntries; ++k)
        if (const QColor c = stateColor(states[k]); c.isValid())
            painter.fillRect(QRectF(m_layout.hexByteX(k) - w / 2, y, 3 * w, h), c);
    const auto *cellStates = entriesOf<int32_t>(line.CharStates);
    if (text)
        for (int32_t k = 0; k < line.CharStates.cUsedEntries; ++k)
            if (const QColor c = stateColor(cellStates[k]); c.isValid())
                painter.fillRect(QRectF(m_layout.textAreaLeft() + k * w, y, w, h), c);
    const double baseline = y + m_layout.baseline();
    const UCCHAR *characters = entriesOf<UCCHAR>(line.Characters);
    // The characters before iTextStart are the offset, three for each byte slot and one separator.
    // With 16 bytes per line and the text starting at 57, the offset takes 57 - 48 - 1 = 8
    // characters.
    const int32_t offsetWidth = line.iTextStart - 3 * perLine - 1;
    for (int32_t k = 0; k < offsetWidth; ++k)
        addGlyph(characters[k], HexLayout::kLeftIndent + k * w, baseline);
    drawGlyphs(painter, m_colors.lineOffset);
    // The last line can hold fewer bytes than the others, so cBytes sets the limit. Byte k has its
    // digits at 3 * k and 3 * k + 1 behind the offset; the third character is the gap.
    for (int32_t k = 0; k < line.cBytes; ++k) {
        addGlyph(characters[offsetWidth + 3 * k], m_layout.hexByteX(k), baseline);
        addGlyph(characters[offsetWidth + 3 * k + 1], m_layout.hexByteX(k) + w, baseline);
    }
    if (text)
        for (int32_t k = 0; k < line.Characters.cUsedEntries - line.iTextStart; ++k)
            addGlyph(characters[line.iTextStart + k], m_layout.textAreaLeft() + k * w, baseline);
    drawGlyphs(painter, m_colors.text);
}

// Finds a glyph for a character that the view's font lacks, by laying it out alone and taking the
// font Qt chose for it. Glyph index 0 is the missing glyph, so then the default one is used.
HexView::Glyph HexView::fallbackGlyph(UCCHAR unit) const
{
    QTextLayout layout(QString(QChar(unit)), m_font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    const QList<QGlyphRun> runs = layout.glyphRuns();
    if (runs.isEmpty() || runs.front().glyphIndexes().isEmpty() ||
        runs.front().glyphIndexes().front() == 0)
        return m_defaultGlyph;
    const QRawFont font = runs.front().rawFont();
    auto known = std::find_if(m_fonts.begin(), m_fonts.end(),
                              [&font](const FontRun &run) { return run.font == font; });
    // Each further font is entered once and shared by its characters. Glyphs name their font by
    // index, which stays right while the list grows at its end.
    if (known == m_fonts.end())
        known = m_fonts.insert(m_fonts.end(), FontRun{font, {}, {}});
    return {int32_t(known - m_fonts.begin()), runs.front().glyphIndexes().front()};
}

HexView::Glyph HexView::glyphOf(UCCHAR unit) const
{
    if (unit == 0)
        return m_defaultGlyph;
    // Codes below 256 sit in an array for quick access, the rest in a map. A negative font number
    // marks an entry that was not looked up yet. The reference stays valid through fallbackGlyph,
    // which changes only the font list.
    Glyph &cached = unit < 256 ? m_latinGlyphs[unit] : m_otherGlyphs[unit];
    if (cached.font >= 0)
        return cached;
    const QChar character(unit);
    quint32 index = 0;
    int count = 1;
    if (m_fonts.front().font.glyphIndexesForChars(&character, 1, &index, &count) && index != 0)
        cached = {0, index};
    else
        cached = fallbackGlyph(unit);
    return cached;
}

void HexView::addGlyph(UCCHAR unit, double x, double baseline) const
{
    if (unit == u' ')
        return;
    const Glyph glyph = glyphOf(unit);
    FontRun &run = m_fonts[size_t(glyph.font)];
    // Glyphs are collected here per font and appear only with the next drawGlyphs, all in that
    // call's colour.
    run.glyphs.append(glyph.index);
    run.positions.append(QPointF(x, baseline));
}

void HexView::drawGlyphs(QPainter &painter, const QColor &color) const
{
    painter.setPen(color);
    for (FontRun &run : m_fonts) {
        if (run.glyphs.isEmpty())
            continue;
        QGlyphRun glyphs;
        glyphs.setRawFont(run.font);
        glyphs.setGlyphIndexes(run.glyphs);
        glyphs.setPositions(run.positions);
        painter.drawGlyphRun(QPointF(0, 0), glyphs);
        // The lists are emptied after drawing, or the next call would draw the same glyphs again.
        run.glyphs.clear();
        run.positions.clear();
    }
}

// Paints count lines from line first on, with line first at y = 0, so the caller moves the painter
// to place them. The later layers cover the earlier ones: shading, selection fills, results, hits,
// selection strokes, and at last the line contents.
void HexView::paintLines(QPainter &painter, uint64_t first, int32_t count, bool selections,
                         bool text, bool colorStructures) const
{
    if (!m_producer || m_length == 0)
        return;
    const uint64_t lines = lineCount();
    if (first >= lines)
        return;
    const uint64_t perLine = uint64_t(m_layout.bytesPerLine());
    Visible visible;
    visible.first = first;
    visible.count = int32_t(std::min<uint64_t>(uint64_t(std::max(count, 0)), lines - first));
    visible.from = (first - std::min<uint64_t>(first, 1)) * perLine;
    visible.to = std::min(m_length, (first + uint64_t(visible.count) + 1) * perLine);
    text = text && m_displayText;
    painter.setFont(m_font);
    paintShading(painter, visible, text);
    const bool drawSelections = selections && m_selection;
    if (drawSelections)
        paintSelections(painter, visible, text, true);
    if (m_results)
        paintResults(painter, visible, colorStructures);
    if (m_findResults)
        paintFindHits(painter, visible, text);
    if (drawSelections)
        paintSelections(painter, visible, text, false);
    for (int32_t n = 0; n < visible.count; ++n) {
        LINE *line = nullptr;
        if (RC rc = LineProducerQueryLine(m_producer, first + uint64_t(n), &line, nullptr)) {
            TRACE_RC(rc);
            return;
        }
        paintLine(painter, *line, n * m_layout.lineHeight(), text);
    }
}

void HexView::paintEvent(QPaintEvent *)
{
    QPainter painter(viewport());
    painter.fillRect(viewport()->rect(), m_colors.background);
    painter.translate(-horizontalScrollBar()->value(), 0);
    // One line more than fits completely, for the one cut off at the lower edge.
    const int32_t count = visibleLines() + 1;
    paintLines(painter, m_topLine, count, true, true);
    // The caret is drawn only in insert mode without a selection, and only in the lit half of its
    // blinking.
    if (!m_selection || !m_selection->insertMode() || !m_caretOn || m_selection->count() > 0)
        return;
    const uint64_t caret = uint64_t(m_selection->cursorPos());
    const uint64_t row = caret / uint64_t(bytesPerLine());
    if (row < m_topLine || row - m_topLine > uint64_t(count))
        return;
    const int32_t column = int32_t(caret % uint64_t(bytesPerLine()));
    const double y = double(row - m_topLine) * m_layout.lineHeight();
    const double w = m_layout.charIncrement();
    // In the hex column the caret stands half a character before the byte, in the middle of the
    // gap.
    const double x = m_editingText ? m_layout.textAreaLeft() + column * w
                                   : m_layout.hexByteX(column) - w / 2;
    painter.fillRect(QRectF(x, y, 2, m_layout.lineHeight()), m_colors.text);
}

void HexView::updateForPosition(int64_t)
{
    viewport()->update();
}

void HexView::caretPosChanged(int64_t)
{
    // A second hex digit may complete only the byte typed just before, so moving the caret ends a
    // half-typed byte.
    m_editingByte = false;
    updateCaretTimer();
}

void HexView::showCaret()
{
    updateCaretTimer();
}

void HexView::hideCaret()
{
    m_caretTimer.stop();
    m_caretOn = false;
}

void HexView::updateContentOfSelection(ByteSelection &selection)
{
    m_editingByte = false;
    if (!m_array)
        return;
    BYTEVIEW *view = nullptr;
    const BYTEARRAYRANGE range = {uint64_t(selection.firstByte()),
                                  std::min<uint64_t>(uint64_t(selection.length()), 100)};
    const BYTE *bytes = nullptr;
    RC rc = ByteViewCreate(&view, m_array);
    // The range is checked against the known length first. If it reaches beyond, bytes stays null
    // and the selection's content is left as it is.
    if (!rc && range.Pos + range.Length <= m_length)
        rc = ByteViewAccess(view, &range, &bytes);
    if (rc)
        TRACE_RC(rc);
    else if (bytes)
        selection.setContent(QString::fromLatin1(
            QByteArray(reinterpret_cast<const char *>(bytes), qsizetype(range.Length))
                .toHex(' ')
                .toUpper()));
    if (view && ByteViewDestroy(view))
        TRACE_DESTROY_FAILED(view, "ByteViewDestroy");
}

bool HexView::selectionByteValid(int64_t position)
{
    return position >= 0 && uint64_t(position) < m_length;
}

void HexView::ensurePosVisible(int64_t position)
{
    // A negative position counts as 0, because the cast to unsigned would turn it into an enormous
    // one.
    const uint64_t top = m_layout.ensurePosVisible(uint64_t(std::max<int64_t>(position, 0)),
                                                   m_topLine, visibleLines());
    if (top != m_topLine)
        setTopLine(top);
}

// The caret blinks only with the focus, in insert mode and without a selection. Starting a running
// timer begins its interval anew, so after each move or edit the caret stays lit for a full
// interval.
void HexView::updateCaretTimer()
{
    const bool blink = m_selection && m_selection->insertMode() && m_selection->count() == 0 &&
                       hasFocus();
    m_caretOn = blink;
    if (blink)
        m_caretTimer.start();
    else
        m_caretTimer.stop();
    viewport()->update();
}

void HexView::switchEditingText()
{
    m_editingText = !m_editingText;
    // A half-typed byte belongs to the hex column and is given up when the column changes.
    m_editingByte = false;
    updateCaretTimer();
}

// Gives the bytes under a viewport point: all bytes of the character in the text column, otherwise
// one byte. A text cell without bytes falls back to the start of its row. The result may lie at
// the file's end when inserting.
BYTEARRAYRANGE HexView::rangeAt(QPointF point, bool insert) const
{
    const HexHit hit =
        m_layout.hitTest(point.x() + horizontalScrollBar()->value(), point.y(), m_topLine, insert);
    if (hit.area == HexArea::Text && m_producer && hit.row < lineCount()) {
        LINE *line = nullptr;
        if (RC rc = LineProducerQueryLine(m_producer, hit.row, &line, nullptr)) {
            TRACE_RC(rc);
            return {0, 1};
        }
        const int32_t cells = line->CharRanges.cUsedEntries;
        // Cells are painted in a grid of equal width, so hit-testing uses the same advance for
        // each of them.
        const std::vector<double> advances(size_t(std::max(cells, 0)), m_layout.charIncrement());
        const double x = point.x() + horizontalScrollBar()->value() - m_layout.textAreaLeft();
        const int32_t cell = HexLayout::textCellAt(advances, x, m_layout.charIncrement(), insert);
        if (cell >= 0) {
            const BYTEARRAYRANGE r = entriesOf<BYTEARRAYRANGE>(line->CharRanges)[cell];
            if (r.Length > 0)
                return r;
        }
    }
    return {m_layout.positionOf(hit, m_length, insert), 1};
}

void HexView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !m_selection)
        return;
    // Text being composed is taken back before the click is evaluated, because undoing it changes
    // the bytes and positions that rangeAt looks at.
    resetIntermediateTextEditingModes(true);
    // This is the border that hitTest uses between hex and text, so the column being edited and
    // the hit agree.
    const bool text = event->position().x() + horizontalScrollBar()->value() >= m_layout.hexAreaRight();
    if (text != m_editingText)
        switchEditingText();
    const BYTEARRAYRANGE r = rangeAt(event->position(), m_selection->insertMode());
    m_selection->mouseDownAtRange(int64_t(r.Pos), int64_t(r.Length),
                                  event->modifiers() & Qt::ShiftModifier);
    m_dragging = true;
    m_lastMouse = event->position();
    updateCaretTimer();
}

void HexView::dragToPoint(QPointF point)
{
    // A point above or below the viewport is treated as lying on its first or last line;
    // autoscroll brings further lines there.
    const QPointF inside(point.x(), std::clamp(point.y(), 0.0, viewport()->height() - 1.0));
    const BYTEARRAYRANGE r = rangeAt(inside, m_selection->insertMode());
    m_selection->mouseDraggedToRange(int64_t(r.Pos), int64_t(r.Length));
    updateCaretTimer();
}

void HexView::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_dragging || !m_selection)
        return;
    m_lastMouse = event->position();
    dragToPoint(m_lastMouse);
    const bool outside = m_lastMouse.y() < 0 || m_lastMouse.y() >= viewport()->height();
    // A mouse resting outside sends no move events, so a timer keeps the selection growing. It is
    // not started again while active, since steady movement would keep putting off its next tick.
    if (outside && !m_autoscrollTimer.isActive())
        m_autoscrollTimer.start();
    else if (!outside)
        m_autoscrollTimer.stop();
}

// Each tick moves the view by one line and then repeats the drag at the last mouse position, so
// that the selection reaches the line that came into view.
void HexView::autoscroll()
{
    if (!m_dragging) {
        m_autoscrollTimer.stop();
        return;
    }
    // The top line is unsigned, so 0 has to be ruled out before subtracting. At the lower end
    // setTopLine does the limiting.
    if (m_lastMouse.y() < 0 && m_topLine > 0)
        setTopLine(m_topLine - 1);
    else if (m_lastMouse.y() >= viewport()->height())
        setTopLine(m_topLine + 1);
    dragToPoint(m_lastMouse);
}

void HexView::mouseReleaseEvent(QMouseEvent *)
{
    m_dragging = false;
    m_autoscrollTimer.stop();
}

HexViewContextMenu *HexView::contextMenu()
{
    if (!m_contextMenu)
        m_contextMenu = new HexViewContextMenu(this);
    return m_contextMenu;
}

void HexView::contextMenuEvent(QContextMenuEvent *event)
{
    // The menu is made for this one event. exec() waits until it closes, and the pointer deletes
    // it afterwards.
    const std::unique_ptr<QMenu> menu(contextMenu()->menuForPoint(event->pos(), this));
    menu->exec(event->globalPos());
}

namespace {

// Keys with Ctrl, Alt or Meta type nothing; what AltGr types (Qt's group switch, or Ctrl+Alt
// giving another character than the key's own) is typed.
bool typesText(const QKeyEvent &event)
{
    const QString text = event.text();
    if (text.isEmpty() || !text.front().isPrint())
        return false;
    const Qt::KeyboardModifiers modifiers = event.modifiers();
    if (modifiers & Qt::GroupSwitchModifier)
        return true;
    if (!(modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)))
        return true;
    // On a German keyboard AltGr+Q can arrive as Ctrl+Alt+Q with the text "@". That differs from
    // the key's name "Q", so it is typed. Ctrl+Alt+A giving "a" equals its key apart from case and
    // is left to the shortcuts.
    const bool ctrlAlt = (modifiers & Qt::ControlModifier) && (modifiers & Qt::AltModifier) &&
                         !(modifiers & Qt::MetaModifier);
    return ctrlAlt &&
           text.compare(QKeySequence(event.key()).toString(), Qt::CaseInsensitive) != 0;
}

} // namespace

bool HexView::event(QEvent *event)
{
    // Accepting this event makes Qt deliver the key as an ordinary key press instead of triggering
    // a shortcut. During a drag the view claims every key, so that no shortcut changes the
    // document meanwhile.
    if (event->type() == QEvent::ShortcutOverride) {
        const auto *key = static_cast<QKeyEvent *>(event);
        if (m_dragging || isEditKey(key) || typesText(*key)) {
            event->accept();
            return true;
        }
    }
    if (event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        // Tab is taken here because QWidget's own event handling would use it to move the focus
        // before keyPressEvent is reached.
        if (key->key() == Qt::Key_Tab && key->modifiers() == Qt::NoModifier) {
            switchEditingText();
            return true;
        }
    }
    // Losing the focus cancels a composition and a half-typed byte.
    if (event->type() == QEvent::FocusOut)
        resetIntermediateTextEditingModes(true);
    if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) {
        const bool handled = QAbstractScrollArea::event(event);
        updateCaretTimer();
        return handled;
    }
    return QAbstractScrollArea::event(event);
}

// Looks the key up in a table of standard moves and runs the first match. It returns true for any
// matching key, even if the move had no effect, so the key is not handled further. Needs
// m_selection, which the caller has checked.
bool HexView::handleMove(QKeyEvent *event)
{
    SelectionController &s = *m_selection;
    // The selecting page moves count in bytes: 20 lines of 16 bytes make 320.
    const int64_t page = int64_t(visibleLines()) * bytesPerLine();
    // Right to left, the arrows swap their directions.
    const bool swapped = layoutDirection() == Qt::RightToLeft;
    // Without selection, moving up or down scrolls by a line.
    const auto lineUp = [&] {
        if (!s.selectionEnabled()) {
            setTopLine(m_topLine - std::min<uint64_t>(m_topLine, 1));
            return false;
        }
        return s.moveUp();
    };
    const auto lineDown = [&] {
        if (!s.selectionEnabled()) {
            setTopLine(m_topLine + 1);
            return false;
        }
        return s.moveDown();
    };
    using K = QKeySequence;
    const std::pair<K::StandardKey, std::function<bool()>> moves[] = {
        {K::MoveToNextChar, [&] { return swapped ? s.moveBackward() : s.moveForward(); }},
        {K::MoveToPreviousChar, [&] { return swapped ? s.moveForward() : s.moveBackward(); }},
        {K::MoveToNextLine, lineDown},
        {K::MoveToPreviousLine, lineUp},
        {K::MoveToStartOfLine, [&] { return s.moveToBeginningOfLine(); }},
        {K::MoveToEndOfLine, [&] { return s.moveToEndOfLine(); }},
        {K::MoveToStartOfDocument, [&] { return s.moveToBeginningOfDocument(); }},
        {K::MoveToEndOfDocument, [&] { return s.moveToEndOfDocument(); }},
        {K::SelectNextChar, [&] {
             return swapped ? s.moveBackwardAndModifySelection() : s.moveForwardAndModifySelection();
         }},
        {K::SelectPreviousChar, [&] {
             return swapped ? s.moveForwardAndModifySelection() : s.moveBackwardAndModifySelection();
         }},
        {K::SelectNextLine, [&] { return s.selectionEnabled() ? s.moveDownAndModifySelection() : lineDown(); }},
        {K::SelectPreviousLine, [&] { return s.selectionEnabled() ? s.moveUpAndModifySelection() : lineUp(); }},
        {K::SelectStartOfLine, [&] { return s.moveToBeginningOfLineAndModifySelection(); }},
        {K::SelectEndOfLine, [&] { return s.moveToEndOfLineAndModifySelection(); }},
        {K::SelectStartOfDocument, [&] { return s.moveToBeginningOfDocumentAndModifySelection(); }},
        {K::SelectEndOfDocument, [&] { return s.moveToEndOfDocumentAndModifySelection(); }},
        {K::SelectNextPage, [&] { return s.pageDownAndModifySelection(page); }},
        {K::SelectPreviousPage, [&] { return s.pageUpAndModifySelection(page); }},
    };
    for (const auto &[key, move] : moves)
        if (event->matches(key)) {
            if (move())
                updateCaretTimer();
            return true;
        }
    // Paging without selecting scrolls the view and leaves the caret where it is.
    if (event->matches(K::MoveToNextPage)) {
        setTopLine(m_topLine + uint64_t(visibleLines()));
        return true;
    }
    if (event->matches(K::MoveToPreviousPage)) {
        // Subtracting no more than the top line itself keeps it from wrapping below 0.
        setTopLine(m_topLine - std::min(m_topLine, uint64_t(visibleLines())));
        return true;
    }
    return false;
}

// Names the editing keys that event() has to claim from shortcuts although they type no text.
// keyPressEvent handles the same keys, so the two lists belong together.
bool HexView::isEditKey(const QKeyEvent *event) const
{
    return event->matches(QKeySequence::SelectAll) || event->matches(QKeySequence::Delete) ||
           (event->key() == Qt::Key_Insert && event->modifiers() == Qt::NoModifier);
}

void HexView::keyPressEvent(QKeyEvent *event)
{
    // Moves are tried first and typed text last, so a key with a command never ends up as text.
    if (m_selection && handleMove(event))
        return;
    if (event->matches(QKeySequence::SelectAll)) {
        selectAll();
        return;
    }
    if (event->matches(QKeySequence::Delete)) {
        deleteForward();
        return;
    }
    if (event->key() == Qt::Key_Insert && event->modifiers() == Qt::NoModifier) {
        toggleInsertMode();
        return;
    }
    if (event->key() == Qt::Key_Backspace && !(event->modifiers() & Qt::ControlModifier)) {
        deleteBackward();
        return;
    }
    if (typesText(*event)) {
        insertText(event->text());
        return;
    }
    QAbstractScrollArea::keyPressEvent(event);
}

void HexView::inputMethodEvent(QInputMethodEvent *event)
{
    // A commit replaces the composed text, since setMarkedText leaves that text selected. If both
    // strings are empty while text is marked, the composition was given up and its steps are
    // undone.
    if (!event->commitString().isEmpty())
        insertText(event->commitString());
    else if (!event->preeditString().isEmpty())
        setMarkedText(event->preeditString());
    else if (m_hasMarkedText)
        setMarkedText(QString());
    event->accept();
}

QVariant HexView::inputMethodQuery(Qt::InputMethodQuery query) const
{
    switch (query) {
    case Qt::ImEnabled:
        return m_selection && m_selection->editEnabled();
    case Qt::ImCursorRectangle: {
        const int64_t row = (m_selection ? m_selection->cursorPos() : 0) / bytesPerLine();
        // The caret can be above the view, so the row difference is taken with signed numbers and
        // y may be negative.
        const double y = double(row - int64_t(m_topLine)) * m_layout.lineHeight();
        return QRectF(0, y + viewportMargins().top(), 1, m_layout.lineHeight()).toAlignedRect();
    }
    default:
        return QAbstractScrollArea::inputMethodQuery(query);
    }
}

void HexView::setUndoStack(QUndoStack *stack)
{
    if (m_undoStack)
        disconnect(m_undoStack, nullptr, this, nullptr);
    m_undoStack = stack;
    if (stack)
        connect(stack, &QUndoStack::indexChanged, this, [this] {
            // An index change outside a bracket comes from undo or redo, after which a second
            // digit must not be joined to the first. The view's own edits also move the index and
            // are told apart by m_bracketOpen.
            if (!m_bracketOpen)
                m_editingByte = false;
        });
}

void HexView::toggleInsertMode()
{
    if (!m_selection)
        return;
    if (m_length == 0 && m_selection->insertMode()) {
        QApplication::beep(); // only a non-empty file can be overwritten
        return;
    }
    setInsertMode(!m_selection->insertMode());
}

void HexView::setInsertMode(bool insert)
{
    if (!m_selection || insert == m_selection->insertMode())
        return;
    m_selection->setInsertMode(insert);
    // The controller may refuse the mode, so it is asked again before the change is announced.
    if (m_selection->insertMode() != insert)
        return; // an empty file cannot be overwritten
    emit insertModeChanged(insert);
    updateCaretTimer();
}

void HexView::setEditingText(bool text)
{
    if (text != m_editingText)
        switchEditingText();
}

// One edit: opens the array's bracket and records the state before the edit; closes both on
// every path, also after a failing engine call.
class HexView::EditBracket {
public:
    // Starts the array's edit before the selection state for undo is recorded. If the array
    // refuses, the bracket stays closed and the destructor does nothing; each user has to check
    // open() before changing bytes.
    EditBracket(HexView &view, BYTEARRAY_CHANGE kind, BYTEARRAYRANGE range, bool selectionChange)
        : m_view(view), m_selectionChange(selectionChange)
    {
        if (RC rc = ByteArrayStartEditing(view.m_array, kind, &range)) {
            TRACE_RC(rc);
            return;
        }
        m_open = true;
        view.m_bracketOpen = true;
        if (selectionChange)
            view.m_selection->startSelectionChange();
        view.m_selection->registerStateForUndo();
    }
    ~EditBracket()
    {
        if (!m_open)
            return;
        // The selection is recorded for redo while the array's edit is still open, so it has to be
        // final when the bracket's scope ends.
        m_view.m_selection->registerStateForRedo();
        if (m_selectionChange)
            m_view.m_selection->endSelectionChange();
        if (RC rc = ByteArrayEndEditing(m_view.m_array))
            TRACE_RC(rc);
        // The flag is lowered only after ByteArrayEndEditing, so that an undo index changed by
        // closing the edit still counts as the view's own.
        m_view.m_bracketOpen = false;
        m_view.viewport()->update();
    }
    EditBracket(const EditBracket &) = delete;
    EditBracket &operator=(const EditBracket &) = delete;
    bool open() const { return m_open; }

private:
    HexView &m_view;
    bool m_selectionChange;
    bool m_open = false;
};

// Spans from the lowest to the highest selected byte, gaps included: selections 4 to 5 and 10 to
// 12 give position 4 and length 9. Without a selection both are 0.
BYTEARRAYRANGE HexView::selectionSpan() const
{
    if (!m_selection || m_selection->count() == 0)
        return {0, 0};
    int64_t first = INT64_MAX, last = -1;
    for (int k = 0; k < m_selection->count(); ++k) {
        first = std::min(first, m_selection->selectionAtIndex(k)->firstByte());
        last = std::max(last, m_selection->selectionAtIndex(k)->lastByte());
    }
    return {uint64_t(first), uint64_t(last - first + 1)};
}

void HexView::insertText(const QString &text)
{
    if (!m_selection || !m_selection->editEnabled() || !m_array || text.isEmpty())
        return;
    // A selection is replaced even in insert mode; only with nothing selected is text inserted at
    // the caret.
    const bool insert = m_selection->insertMode() && m_selection->totalLength() == 0;
    if (m_editingText) {
        writeString(text, !insert, true, true);
        unmarkText();
        return;
    }
    // The hex column takes one digit at a time and uses only the first character of a longer text.
    const int value = StringFactory::hexDigitValue(text.front().unicode());
    if (value < 0) {
        QApplication::beep();
        return;
    }
    if (insert)
        insertHexChar(uint8_t(value));
    else
        replaceSelectionByHexChar(uint8_t(value));
}

// The first digit is inserted as a byte of its own and the second replaces that byte. Typing 4
// inserts 04 and leaves the caret before it; typing 1 then gives 4 * 16 + 1 = 65, so 04 is
// removed, 41 inserted and the caret moved on.
void HexView::insertHexChar(uint8_t value)
{
    const int64_t caret = m_selection->cursorPos();
    const bool second = m_editingByte;
    const uint8_t byte = second ? uint8_t(m_firstHexNibble * 16 + value) : value;
    // The flag is put back on each way out, including the early returns.
    const QScopedValueRollback<bool> typing(m_typingFirstDigit, !second);
    {
        EditBracket bracket(*this, BYTEARRAY_CHANGE_INSERT, {uint64_t(caret), 0}, false);
        if (!bracket.open())
            return;
        if (second) {
            const BYTEARRAYRANGE typed = {uint64_t(caret), 1};
            if (RC rc = ByteArrayDeleteRange(m_array, &typed)) {
                TRACE_RC(rc);
                return;
            }
        } else {
            m_selection->registerPositionChangeForUndo(caret);
        }
        if (RC rc = ByteArrayInsertBytes(m_array, uint64_t(caret), &byte, 1)) {
            TRACE_RC(rc);
            return;
        }
        if (second)
            m_selection->moveForward(1);
    }
    // This is set after the bracket has closed, because caret callbacks during the edit clear
    // m_editingByte. The early returns above leave it out, so a failed first digit expects no
    // second one.
    m_editingByte = !second;
    m_firstHexNibble = value;
}

// Replaces everything selected by one byte: with five bytes selected, the first digit leaves a
// single byte. That byte has to be the selection afterwards, since the second digit takes its span
// from the selection again. Digits are combined as in insertHexChar.
void HexView::replaceSelectionByHexChar(uint8_t value)
{
    const BYTEARRAYRANGE span = selectionSpan();
    const bool second = m_editingByte;
    const uint8_t byte = second ? uint8_t(m_firstHexNibble * 16 + value) : value;
    const QScopedValueRollback<bool> typing(m_typingFirstDigit, !second);
    {
        EditBracket bracket(*this, BYTEARRAY_CHANGE_REPLACE, span, true);
        if (!bracket.open())
            return;
        if (!second)
            m_selection->registerPositionChangeForUndo(int64_t(span.Pos));
        deleteSelections();
        if (RC rc = ByteArrayInsertBytes(m_array, span.Pos, &byte, 1)) {
            TRACE_RC(rc);
            return;
        }
        // The caret is placed and the selection reduced to one before the bracket closes, so the
        // state recorded for redo matches the new byte.
        m_selection->gotoPosition(int64_t(span.Pos));
        m_selection->ensureOnlyOneSelection();
        if (second)
            m_selection->moveForward(1);
    }
    m_editingByte = !second;
    m_firstHexNibble = value;
}

// Writes text in the current encoding, at the start of the selection's span or at the caret. With
// check, text the encoding cannot represent is refused; text still being composed is written
// without that check. With advance the caret goes behind the new bytes, otherwise they are
// selected so that the next write replaces them.
bool HexView::writeString(const QString &text, bool replace, bool check, bool advance)
{
    const StringFactory &factory = StringFactory::shared();
    const std::optional<QByteArray> bytes = check && !factory.canBeRepresented(text, m_encoding)
                                                ? std::nullopt
                                                : factory.dataFromString(text, m_encoding);
    if (!bytes || bytes->isEmpty()) {
        QApplication::beep();
        return false;
    }
    // The span is taken before deleteSelections empties the selection.
    const BYTEARRAYRANGE span = selectionSpan();
    const uint64_t at = replace ? span.Pos : uint64_t(m_selection->cursorPos());
    const int64_t count = bytes->size();
    EditBracket bracket(*this, replace ? BYTEARRAY_CHANGE_REPLACE : BYTEARRAY_CHANGE_INSERT,
                        replace ? span : BYTEARRAYRANGE{at, 0}, false);
    if (!bracket.open())
        return false;
    deleteSelections();
    if (RC rc = ByteArrayInsertBytes(m_array, at, reinterpret_cast<const BYTE *>(bytes->constData()),
                                     size_t(count))) {
        TRACE_RC(rc);
        return false;
    }
    m_selection->gotoPosition(int64_t(at) + (advance ? count : 0));
    if (!advance) {
        m_selection->selectPosition(int64_t(at));
        if (count > 1) {
            // Three bytes written at 10 give a selection from 10 to 12.
            m_selection->selectionInProgress()->setLastByte(int64_t(at) + count - 1);
            // The model's merged selections and its listeners follow the longer selection.
            m_selection->updateSelections();
        }
    }
    return true;
}

void HexView::setMarkedText(const QString &text)
{
    if (!m_selection || !m_selection->editEnabled() || !m_array)
        return;
    if (!m_editingText) {
        QApplication::beep();
        return;
    }
    if (text.isEmpty()) {
        // An empty text ends the composition. The bytes written so far are taken back through the
        // undo stack.
        m_markedBytes = {0, 0};
        resetIntermediateTextEditingModes(true);
        return;
    }
    const bool insert = m_selection->insertMode() && m_selection->totalLength() == 0;
    // The earlier step left its bytes selected, so this one replaces them instead of adding to
    // them.
    if (writeString(text, !insert, false, false)) {
        m_hasMarkedText = true;
        m_markedBytes = {1, 1};
        // Each step is an edit with its own bracket. The number is needed to undo exactly these
        // steps when the composition is cancelled.
        ++m_composedSteps;
    }
}

// Ends the composition and keeps the bytes. With the step count at 0, a later cancel has nothing
// to undo.
void HexView::unmarkText()
{
    if (m_hasMarkedText)
        viewport()->update();
    m_hasMarkedText = false;
    m_composedSteps = 0;
}

BYTEARRAYRANGE HexView::markedRange() const
{
    // The largest position with length 0 says that no text is marked.
    return m_hasMarkedText ? m_markedBytes : BYTEARRAYRANGE{UINT64_MAX, 0};
}

void HexView::resetIntermediateTextEditingModes(bool cancel)
{
    // The steps are undone before unmarkText resets their number. Without an undo stack the
    // composed bytes stay in the file.
    if (cancel && m_hasMarkedText && m_undoStack)
        for (int step = m_composedSteps; step > 0; --step)
            m_undoStack->undo();
    unmarkText();
    m_editingByte = false;
}

void HexView::deleteSelections()
{
    const std::vector<ByteSelection> merged = m_selection->visibleSelections();
    // Going from the last range to the first keeps the positions of the remaining ones right. With
    // 4 to 5 and 10 to 12 selected, deleting the lower range first would move the other one to 8.
    // The caller has to hold an open bracket.
    for (auto it = merged.rbegin(); it != merged.rend(); ++it) {
        const BYTEARRAYRANGE range = {uint64_t(it->firstByte()), uint64_t(it->length())};
        if (RC rc = ByteArrayDeleteRange(m_array, &range)) {
            TRACE_RC(rc);
            break;
        }
    }
    m_selection->removeAllSelections();
    viewport()->update();
}

void HexView::deleteBackward()
{
    deleteAtCaret(false);
}

void HexView::deleteForward()
{
    deleteAtCaret(true);
}

// Deletes the selection or, without one, a single byte next to the caret. At caret 10, Backspace
// removes byte 9 and moves the caret to 9, while Delete removes byte 10 and leaves the caret where
// it is.
void HexView::deleteAtCaret(bool forward)
{
    if (!m_selection || !m_selection->editEnabled() || !m_array)
        return;
    const bool selected = m_selection->count() > 0;
    BYTEARRAYRANGE range = selectionSpan();
    int64_t position = int64_t(range.Pos);
    if (!selected) {
        const int64_t caret = m_selection->cursorPos();
        // Delete needs insert mode and a byte behind the caret, Backspace a byte before it.
        // Otherwise nothing changes and a beep tells so.
        const bool possible = forward ? m_selection->insertMode() && caret < int64_t(m_length)
                                      : caret >= 1;
        if (!possible) {
            QApplication::beep();
            return;
        }
        position = forward ? caret : caret - 1;
        range = {uint64_t(position), 1};
    } else if (!forward && range.Pos > 0 && range.Length == 1) {
        // After Backspace on a single selected byte the caret goes to the byte before, so that
        // repeating the key works its way towards the start: deleting byte 10 leads to 9.
        position = int64_t(range.Pos) - 1;
    }
    {
        EditBracket bracket(*this, BYTEARRAY_CHANGE_DELETE, range, false);
        if (!bracket.open())
            return;
        if (!selected) {
            if (RC rc = ByteArrayDeleteRange(m_array, &range)) {
                TRACE_RC(rc);
                return;
            }
        } else {
            deleteSelections();
        }
        // Placed inside the bracket, so the caret's new position belongs to the state recorded for
        // redo.
        m_selection->gotoPosition(position);
    }
    updateCaretTimer();
}

void HexView::selectAll()
{
    if (m_selection && m_selection->selectAll())
        updateCaretTimer();
}

void HexView::showSelection()
{
    if (m_selection && m_selection->count() > 0)
        ensurePosVisible(m_selection->selectionAtIndex(0)->firstByte());
}

void HexView::copy()
{
    if (!m_selection || !m_array || m_hasMarkedText || !m_selection->editEnabled() ||
        m_selection->count() == 0) {
        QApplication::beep();
        return;
    }
    EngineHandle<BYTEARRAY *, ByteArrayDestroy> copied;
    if (RC rc = ByteArrayCreate(copied.out())) {
        TRACE_RC(rc);
        return;
    }
    // The selections are joined in the controller's order without the bytes between them: 4 to 5
    // and 10 to 12 give five bytes.
    for (int k = 0; k < m_selection->count(); ++k) {
        const ByteSelection *selection = m_selection->selectionAtIndex(k);
        const BYTEARRAYRANGE range = {uint64_t(selection->firstByte()),
                                      uint64_t(selection->length())};
        if (RC rc = ByteArrayAppendArrayRange(copied.get(), &range, m_array)) {
            TRACE_RC(rc);
            break;
        }
    }
    // The column being edited decides the form of the copy: encoded text from the text column, hex
    // digits from the hex column.
    m_pasteboard->setByteArrayForPasteboard(copied.get(), m_encoding,
                                            m_editingText ? PasteboardController::EncodedText
                                                          : PasteboardController::HexDigits);
}

void HexView::cut()
{
    if (!m_selection || !m_array || !m_selection->editEnabled() || m_selection->count() == 0)
        return;
    // A copy refused while text is composed must not let the bytes go.
    if (m_hasMarkedText) {
        QApplication::beep();
        return;
    }
    {
        EditBracket bracket(*this, BYTEARRAY_CHANGE_CUT, selectionSpan(), false);
        if (!bracket.open())
            return;
        // The copy reads the selection, so it has to come before deleteSelections removes it.
        copy();
        deleteSelections();
    }
    updateCaretTimer();
}

void HexView::paste()
{
    if (!m_selection || !m_array || !m_selection->editEnabled())
        return;
    if (!m_pasteboard->pasteboardHasUsableType()) {
        QApplication::beep();
        TraceFatal(nullptr, kSource, __LINE__, "Pasteboard has no usable type");
        systemLog(QStringLiteral("Pasteboard has no usable type (%1)")
                      .arg(PasteboardController::pasteboardTypes().join(QStringLiteral(", "))));
        return;
    }
    // The pasteboard is read before a bracket is opened, so unusable content causes no edit.
    const std::optional<PasteboardController::PasteSource> source =
        m_pasteboard->pasteSource(m_editingText, m_encoding);
    if (!source) {
        QApplication::beep();
        return;
    }
    std::optional<BYTEARRAYRANGE> replaced;
    // Only the selection in progress is replaced. Without one, planPaste works from the caret.
    if (const ByteSelection *selection = m_selection->selectionInProgress())
        replaced = BYTEARRAYRANGE{uint64_t(selection->firstByte()), uint64_t(selection->length())};
    const PasteboardController::PastePlan plan = PasteboardController::planPaste(
        replaced, uint64_t(m_selection->cursorPos()), source->count, m_length);
    {
        EditBracket bracket(*this, BYTEARRAY_CHANGE_PASTE,
                            {plan.position, replaced ? replaced->Length : 0}, false);
        if (!bracket.open())
            return;
        const BYTEARRAYRANGE removed = {plan.position, plan.removed};
        RC rc = removed.Length ? ByteArrayDeleteRange(m_array, &removed) : 0;
        // The selections refer to positions before the paste, so they are dropped before the caret
        // is set anew.
        m_selection->removeAllSelections();
        if (!rc)
            rc = source->array ? ByteArrayInsertByteArray(m_array, plan.position, source->array.get())
                               : ByteArrayInsertBytes(m_array, plan.position,
                                                      reinterpret_cast<const BYTE *>(
                                                          source->bytes.constData()),
                                                      size_t(source->bytes.size()));
        if (rc) {
            TRACE_RC(rc);
            return;
        }
        // The caret goes behind the pasted bytes: four bytes pasted at 10 leave it at 14.
        m_selection->gotoPosition(int64_t(plan.position + source->count));
    }
    updateCaretTimer();
}
