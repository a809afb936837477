// CodepageCompareController: the code-page compare dialog's logic and its table, one row per
// code page of the string factory: the hexadecimal text decoded in that code page, the text
// encoded in it, and ICU's confidence that the bytes are in it.
//
// The hexadecimal text and the decoded text are kept in step through the current code page:
// editing one converts into the other, and switching the code page converts again from the
// one edited last. Rows convert only when asked (the view asks for the visible ones) and keep
// their texts until the values change.
#pragma once
#include <QAbstractTableModel>
#include <QHash>

#include <optional>

#include "file/SelectionSource.h"
#include "file/StringFactory.h"
#include "shell/EngineHandle.h"

class CodepageCompareController : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { Encoding, TextRepresentation, HexRepresentation, Confidence, ColumnCount };
    // The role the table sorts by: the confidence as a number in its column, else the text.
    static constexpr int SortRole = Qt::UserRole;
    static constexpr int kMaxBytes = 128;
    enum ChangingState { Idle = 0, UpdatingFromHex = 1, UpdatingFromString = 2 };

    explicit CodepageCompareController(QObject *parent = nullptr);
    ~CodepageCompareController() override;

    // The first bytes of the source's selections, joined, as hexadecimal text.
    static QString hexOfSelection(const SelectionSource *source, int maxBytes = kMaxBytes);

    const QString &hexValue() const { return m_hexValue; }
    const QString &stringValue() const { return m_stringValue; }
    const QString &currentEncoding() const { return m_currentEncoding; }
    // The probable language of the best match; empty with none (or when ICU names none).
    const QString &language() const { return m_language; }
    int lastChange() const { return m_lastChange; }

    void setHexValue(const QString &hex);
    void setStringValue(const QString &text);
    void setCurrentEncoding(const QString &encoding);

    QString encodingAt(int row) const;
    QString textRepresentationForEncoding(const QString &encoding) const;
    QString hexRepresentationForEncoding(const QString &encoding) const;
    float confidenceForEncoding(const QString &encoding) const;
    // Red for 0, green for 100.
    static QColor confidenceColor(float confidence);
    // Makes the row's code page the application's "encoding".
    void encodingDoubleClicked(int row);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

signals:
    void hexValueChanged(const QString &hex);
    void stringValueChanged(const QString &text);
    void currentEncodingChanged(const QString &encoding);
    void languageChanged(const QString &language);

private:
    QString textRepresentation(const QString &hex, const QString &encoding) const;
    QString hexRepresentation(const QString &text, const QString &encoding) const;
    void updateCodepageDetector(const QString &hex);
    void representationsChanged();
    void storeHex(const QString &hex);
    void storeString(const QString &text);

    StringFactory m_stringFactory;
    EngineHandle<ENCODING_DETECTOR *, EncodingDetectorDestroy> m_detector;
    QStringList m_encodings; // engine names
    QStringList m_titles;    // what the code-page column shows
    // Converted texts of the rows asked so far, by row and column.
    mutable QHash<quint32, QString> m_cache;
    QString m_hexValue, m_stringValue, m_currentEncoding, m_language;
    ChangingState m_changingState = Idle;
    int m_lastChange = 1;
};
