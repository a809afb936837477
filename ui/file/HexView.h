// The hex view: a byte array in three columns (line offset, hex bytes, decoded text), each
// line made by a line producer, over a virtual document of 64-bit lines. Only the visible
// lines are produced and painted; the scroll bar counts lines (HexLayout scales it).
//
// Reads its colours and options from Settings and follows their changes. Selections and the
// caret come from a SelectionController; the view is its CaretObserver.
#pragma once
#include <QAbstractScrollArea>
#include <QColor>
#include <QFont>
#include <QGlyphRun>
#include <QRawFont>
#include <QTimer>

#include <QHash>

#include <vector>

#include "CaretObserver.h"
#include "HexLayout.h"
#include "lineproducer.h"
#include "results.h"
#include "sortcol.h"

class ColumnHeaderView;
class PasteboardController;
class HexViewContextMenu;
class ProgressScroller;
class SelectionController;
class QPainter;
class QUndoStack;

struct HexViewColors {
    QColor mainSelectionFill, mainSelectionStroke, secondarySelectionFill,
        secondarySelectionStroke, line, background, text, lineOffset, searchHighlight,
        markedTextFill, invalidChar, diffEqual, diffDifferent, diffInsert, diffDelete,
        diffNotPresent;
};

class HexView : public QAbstractScrollArea, public CaretObserver {
    Q_OBJECT
public:
    explicit HexView(QWidget *parent = nullptr);
    ~HexView() override;

    // Shows array (none: empty) through producer, or through a simple producer of its own.
    void setByteArray(BYTEARRAY *array, LINE_PRODUCER *producer = nullptr);
    void setSelectionController(SelectionController *controller);
    SelectionController *selectionController() const { return m_selection; }
    // Re-reads the length after an edit, hands it to the selection model and redraws.
    void refreshAfterEdit();
    // Parse results coloured by their structures and elements (none: no colours); the view
    // keeps a reference.
    void setResults(RESULTS *results);
    RESULTS *results() const { return m_results; }
    BYTEARRAY *byteArray() const { return m_array; }
    // The context menu's builder and its commands; made on first use.
    HexViewContextMenu *contextMenu();
    // The byte (or text cell) at a point of the viewport.
    BYTEARRAYRANGE byteRangeAt(QPointF point) const { return rangeAt(point, false); }
    int32_t lineOffsetFormat() const { return m_lineOffsetFormat; }
    // Find hits (BYTEARRAYRANGE values ordered by position) drawn in the search highlight;
    // the view keeps a reference.
    void setFindResults(SORTCOL *hits);

    // Undo and redo end a half-typed byte; a cancelled composition is undone on it.
    void setUndoStack(QUndoStack *stack);

    // Typing. Each edit is one edit bracket of the array, with the caret and selection
    // state recorded before and after it. Hex digits go to the hex column, text (encoded in
    // the view's code page) to the text column; insert mode inserts, overwrite replaces the
    // selection.
    void insertText(const QString &text);
    // Input-method composition: each update replaces the composed bytes, empty undoes them.
    void setMarkedText(const QString &text);
    void unmarkText();
    bool hasMarkedText() const { return m_hasMarkedText; }
    BYTEARRAYRANGE markedRange() const;
    // Backspace: the byte before the caret, or the selections.
    void deleteBackward();
    // Delete: the selections, or in insert mode the byte after the caret.
    void deleteForward();
    // Deletes every selected range (no bracket of its own: callers open it).
    void deleteSelections();
    void resetIntermediateTextEditingModes(bool cancel);
    bool editingByte() const { return m_editingByte; }
    // A byte is half typed, or its first digit is being written.
    bool typingByte() const { return m_editingByte || m_typingFirstDigit; }
    void toggleInsertMode();
    // Typing inserts or overwrites; an empty file stays in insert mode.
    void setInsertMode(bool insert);
    void setEditingText(bool text);
    // Selects every byte; scrolls the first selection into view.
    void selectAll();
    void showSelection();

    // Clipboard: copy puts the selections, in their order, on the clipboard as one array; cut
    // copies and deletes them in one edit; paste puts the clipboard's best form at the caret
    // or over the selection in progress in one edit.
    void copy();
    void cut();
    void paste();
    PasteboardController *pasteboardController() const { return m_pasteboard; }

    void setFont(const QFont &font);
    const QFont &hexFont() const { return m_font; }
    void setDisplayText(bool display);
    void setBytesPerLinePreference(const QString &preference);
    void setBytesPerColumn(int32_t bytes);
    void setEncoding(const QString &encoding);
    QString encoding() const { return m_encoding; }
    void setColors(const HexViewColors &colors);
    const HexViewColors &colors() const { return m_colors; }

    const HexLayout &layout() const { return m_layout; }
    int32_t bytesPerLine() const { return m_layout.bytesPerLine(); }
    bool bytesPerLineFixed() const { return m_bytesPerLinePreference > 0; }
    // The width that shows every column of a line, frame and scroll bar included.
    int preferredWidth() const;
    uint64_t lineCount() const;
    uint64_t length() const { return m_length; }
    uint64_t topLine() const { return m_topLine; }
    // The width that fits the view, whatever the setting says.
    int32_t preferredBytesPerLine() const;
    // Off: the view takes its width from its producer, which its owner sets (compare panes).
    void setAutomaticBytesPerLine(bool automatic);
    bool automaticBytesPerLine() const { return m_automaticBytesPerLine; }
    void setTopLine(uint64_t line);
    void scrollToBytePos(uint64_t position);
    bool editingText() const { return m_editingText; }
    bool caretShown() const { return m_caretOn; }
    bool caretTimerActive() const { return m_caretTimer.isActive(); }
    ColumnHeaderView *columnHeader() const { return m_header; }
    // The vertical scroll bar, which shows the progress of a parse.
    ProgressScroller *progressScroller() const;
    void setHeaderVisible(bool visible);

    // Paints count lines from first into painter at its origin, as the screen shows them;
    // without selections or without the text column when asked (printing).
    void paintLines(QPainter &painter, uint64_t first, int32_t count, bool selections,
                    bool text, bool colorStructures = true) const;

    // CaretObserver
    void updateForPosition(int64_t position) override;
    void caretPosChanged(int64_t position) override;
    void showCaret() override;
    void hideCaret() override;
    void updateContentOfSelection(ByteSelection &selection) override;
    bool selectionByteValid(int64_t position) override;
    void ensurePosVisible(int64_t position) override;

Q_SIGNALS:
    // The first visible line moved (scrolling, keys, a new array).
    void topLineChanged(quint64 line);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool event(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

signals:
    void insertModeChanged(bool insert);

private:
    class EditBracket;
    void insertHexChar(uint8_t value);
    void replaceSelectionByHexChar(uint8_t value);
    // Encodes text and inserts it at the caret or over the selection; advance moves the caret
    // past it, else the new bytes are selected. False (beep) when nothing was written.
    bool writeString(const QString &text, bool replace, bool check, bool advance);
    // First byte of the lowest selection to the last byte of the highest ({0, 0}: none).
    BYTEARRAYRANGE selectionSpan() const;
    void detach();
    void readSettings();
    // The preferences' font notice: the new font at once.
    void fontChanged();
    void settingChanged(const QString &key);
    // Producer notices may come from a compare thread: they are queued to the view's thread.
    static RC producerChanged(LINE_PRODUCER *producer, void *context, LINE_PRODUCER_CHANGE change);
    void producerChangedOnViewThread(LINE_PRODUCER_CHANGE change);
    int32_t producerBytesPerLine() const;
    void updateOffsetChars();
    void updateBytesPerLine();
    void updateFrameHeight();
    void updateCaretTimer();
    // The selection model learns the array's length; an emptied array switches it to insert
    // mode.
    void passLengthToSelection();
    void switchEditingText();
    BYTEARRAYRANGE rangeAt(QPointF point, bool insert) const;
    void dragToPoint(QPointF point);
    void autoscroll();
    bool handleMove(QKeyEvent *event);
    // Delete, Insert and Select All: the view answers them before any shortcut.
    bool isEditKey(const QKeyEvent *event) const;
    void deleteAtCaret(bool forward);
    int32_t visibleLines() const;
    QColor stateColor(int32_t state) const;
    // The rows drawn, first and count, and the bytes they show plus a row either side.
    struct Visible {
        uint64_t first = 0;
        int32_t count = 0;
        uint64_t from = 0, to = 0;
    };
    void paintShading(QPainter &painter, const Visible &visible, bool text) const;
    void paintLine(QPainter &painter, const LINE &line, double y, bool text) const;
    void paintSelections(QPainter &painter, const Visible &visible, bool text, bool fill) const;
    void paintResults(QPainter &painter, const Visible &visible, bool colorStructures) const;
    void paintFindHits(QPainter &painter, const Visible &visible, bool text) const;
    // Outlines of a byte range in the hex column (inset in points) and in the text column;
    // an invalid colour is not drawn. Text pieces that cover part of a character are filled
    // with the marked-text colour.
    void outlineHex(QPainter &painter, const Visible &visible, uint64_t position,
                    uint64_t length, int inset, const QColor &stroke, const QColor &fill) const;
    void outlineText(QPainter &painter, const Visible &visible, uint64_t position,
                     uint64_t length, const QColor &stroke, const QColor &fill) const;
    bool textCellOf(uint64_t position, bool last, TextCellEnd &end) const;
    int32_t textCellCount(uint64_t row) const;
    // Queues the glyph of unit at x for the next drawGlyphs; spaces are skipped.
    void addGlyph(UCCHAR unit, double x, double baseline) const;
    void drawGlyphs(QPainter &painter, const QColor &color) const;
    // A unit's font (index into m_fonts) and glyph; a unit the view's font lacks takes the
    // font Qt falls back to, found once per unit.
    struct Glyph {
        int32_t font = -1; // -1: not looked up yet
        quint32 index = 0;
    };
    Glyph glyphOf(UCCHAR unit) const;
    Glyph fallbackGlyph(UCCHAR unit) const;

    HexLayout m_layout;
    QFont m_font;
    struct FontRun {
        QRawFont font;
        QList<quint32> glyphs;
        QList<QPointF> positions;
    };
    mutable std::vector<FontRun> m_fonts; // entry 0: the view's font
    mutable Glyph m_latinGlyphs[256];
    mutable QHash<UCCHAR, Glyph> m_otherGlyphs;
    Glyph m_defaultGlyph;
    HexViewColors m_colors;
    BYTEARRAY *m_array = nullptr;
    LINE_PRODUCER *m_producer = nullptr;
    RESULTS *m_results = nullptr;
    SORTCOL *m_findResults = nullptr;
    uint64_t m_length = 0;
    uint64_t m_topLine = 0;
    int32_t m_bytesPerLinePreference = 0;
    int32_t m_bytesPerColumn = 0;
    bool m_displayText = true;
    bool m_automaticBytesPerLine = true;
    bool m_offsetPrefix = true;
    int32_t m_lineOffsetFormat = 0;
    bool m_highlightInvalid = true;
    bool m_editingText = false;
    bool m_editingByte = false;
    bool m_typingFirstDigit = false;
    uint8_t m_firstHexNibble = 0;
    bool m_hasMarkedText = false;
    int m_composedSteps = 0;
    bool m_bracketOpen = false;
    BYTEARRAYRANGE m_markedBytes = {0, 0};
    QUndoStack *m_undoStack = nullptr;
    bool m_caretOn = false;
    bool m_dragging = false;
    QPointF m_lastMouse;
    QString m_encoding;
    SelectionController *m_selection = nullptr;
    ColumnHeaderView *m_header = nullptr;
    PasteboardController *m_pasteboard;
    HexViewContextMenu *m_contextMenu = nullptr;
    QTimer m_caretTimer;
    QTimer m_autoscrollTimer;
};
