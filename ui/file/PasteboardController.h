// PasteboardController: the clipboard of one hex view.
//
// A copy hands the controller a byte array, of which it keeps one reference until another
// party takes the clipboard. The clipboard then holds a ByteArrayMimeData that offers three
// forms, made only when asked: a private one naming the array (another view of this run
// pastes its pieces, no bytes copied), the raw bytes, and text (hex digits or text in the
// copying view's code page). Above the size limit only the private form is offered, and the
// copy shows an alert saying so.
//
// The private form is a small JSON object whose "ByteArray" number is a key into this run's
// registry of held arrays, never an address; "StartID" is a random identifier of the run.
// Main thread only.
#pragma once
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariant>
#include <QWidget>

#include <memory>
#include <optional>

#include "bytearray.h"
#include "shell/EngineHandle.h"

class ByteArrayWrapper;
class QMimeData;

class StringFactory;

class PasteboardController : public QObject {
    Q_OBJECT
public:
    using ArrayHandle = EngineHandle<BYTEARRAY *, ByteArrayDestroy>;
    static const char kByteArrayType[];    // "application/x-bytearraywrapper"
    static const char kFileContentsType[]; // "application/octet-stream"
    static const char kStringType[];       // "text/plain"
    enum TextRepresentation { HexDigits = 1, EncodedText = 2 };
    static constexpr int64_t kDefaultSizeLimit = 0x3200000;

    // The alert is shown over parent's window when parent is a widget.
    explicit PasteboardController(QObject *parent = nullptr);
    ~PasteboardController() override;

    // The identifier of this run on the clipboard, made on first use.
    static QString startID();

    // Copy: puts a new ByteArrayMimeData on the clipboard for array (one reference taken),
    // produced in encoding as representation; above the size limit the alert is shown.
    void setByteArrayForPasteboard(BYTEARRAY *array, const QString &encoding,
                                   int textRepresentation);
    // The forms the held array is offered in, in order of preference.
    QStringList offeredTypes() const;
    // The value of one offered form: the JSON payload, the bytes or the text; invalid otherwise.
    QVariant provideDataForType(const QString &type) const;
    // The clipboard dropped mimeData: when it is this controller's, the array goes.
    void pasteboardChangedOwner(const QMimeData *mimeData);
    void destroyByteArray();
    int64_t byteArrayLength() const;
    // At most pasteboardSizeLimit bytes from the start; nothing without an array or on failure.
    std::optional<QByteArray> data() const;
    std::optional<QString> string() const;
    void askAboutSizeLimit();

    // Paste: what the clipboard holds now.
    bool pasteboardHasUsableType() const;
    bool pasteboardHasByteArray() const;
    bool pasteboardHasFileContents() const;
    bool pasteboardHasString() const;
    // A new reference to the array a controller of this run holds for the clipboard's private
    // form, with its code page; nothing for a form from elsewhere or an array no longer held.
    ArrayHandle pasteboardByteArray(QString *encoding) const;
    QByteArray pasteboardData() const;
    QString pasteboardString() const;

    // What a paste inserts: the pieces of array, else bytes.
    struct PasteSource {
        ArrayHandle array;
        QByteArray bytes;
        uint64_t count = 0;
    };
    // The best form for a view showing encoding, into its hex or its text column: a private
    // array (converted when its code page differs and text is pasted), file contents, or text
    // (hex digits in the hex column, else encoded). Nothing when no form gives bytes.
    std::optional<PasteSource> pasteSource(bool textColumn, const QString &encoding) const;
    // The bytes of array (from its code page to another); nothing, traced, on failure.
    std::optional<QByteArray> convertedBytes(BYTEARRAY *array, const QString &from,
                                             const QString &to) const;

    // Where a paste of count bytes goes: at the selection in progress (first byte, length), or
    // at the caret; removed bytes from there are the selection of two bytes or more, else as
    // many as are pasted, cut at the array's end.
    struct PastePlan {
        uint64_t position = 0;
        uint64_t removed = 0;
    };
    static PastePlan planPaste(std::optional<BYTEARRAYRANGE> selection, uint64_t caret,
                               uint64_t count, uint64_t arrayLength);

    BYTEARRAY *byteArray() const;
    QString encoding() const { return m_encoding; }
    int textRepresentation() const { return m_textRepresentation; }
    static QStringList pasteboardTypes();
    StringFactory *stringFactory() const { return m_stringFactory; }
    void setStringFactory(StringFactory *factory);
    int64_t pasteboardSizeLimit() const { return m_sizeLimit; }
    void setPasteboardSizeLimit(int64_t limit) { m_sizeLimit = limit; }
    QWidget *windowForSheet() const { return m_windowForSheet; }
    void setWindowForSheet(QWidget *window) { m_windowForSheet = window; }

private:
    QByteArray privatePayload() const;
    // The text form: hex digits as ASCII bytes, or text; invalid on failure.
    QVariant textForm() const;
    const QMimeData *clipboardMimeData() const;

    std::unique_ptr<ByteArrayWrapper> m_array;
    uint64_t m_key = 0; // the held array's key in the registry
    const QMimeData *m_mimeData = nullptr;
    QString m_encoding;
    int m_textRepresentation = HexDigits;
    StringFactory *m_stringFactory;
    int64_t m_sizeLimit = kDefaultSizeLimit;
    QPointer<QWidget> m_windowForSheet;
};
