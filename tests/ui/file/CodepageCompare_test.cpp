// The code-page compare dialog: the two linked fields, detection and its colours, the rows
// against iconv, and the double click that sets the application's code page.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QTest>

#include "file/CodepageCompareDialog.h"
#include "TestSelectionSource.h"
#include "uitest.h"

namespace {

// The name the controller uses for Latin-1. The external iconv is given "ISO-8859-1" for the same
// code page, and the dialog's box accepts that name too.
const QString kLatin1 = QStringLiteral("ISO_8859-1:1987");
const QString kUtf8 = QStringLiteral("UTF-8");
const QString kGerman = QStringLiteral(
    "Über die Brücke gingen wir früh am Morgen, während die Vögel sangen und "
    "die Straßen noch leer waren.");

// The bytes iconv makes of text in the code page.
QByteArray iconvEncode(const QString &text, const char *codepage)
{
    QProcess iconv;
    iconv.start(QStringLiteral("iconv"),
                {QStringLiteral("-f"), QStringLiteral("UTF-8"), QStringLiteral("-t"),
                 QString::fromLatin1(codepage)});
    iconv.write(text.toUtf8());
    // iconv reads until its input ends. Without closing the channel it would keep waiting, and
    // waitForFinished() would run into its timeout.
    iconv.closeWriteChannel();
    EXPECT_TRUE(iconv.waitForFinished(10000));
    return iconv.readAllStandardOutput();
}

// The reverse of iconvEncode: bytes in the code page become UTF-8, which QString can read.
QString iconvDecode(const QByteArray &bytes, const char *codepage)
{
    QProcess iconv;
    iconv.start(QStringLiteral("iconv"),
                {QStringLiteral("-f"), QString::fromLatin1(codepage), QStringLiteral("-t"),
                 QStringLiteral("UTF-8")});
    iconv.write(bytes);
    iconv.closeWriteChannel();
    EXPECT_TRUE(iconv.waitForFinished(10000));
    return QString::fromUtf8(iconv.readAllStandardOutput());
}

// German text made by Python in the code page, as hexadecimal text.
QString pythonGermanHex(const char *codec)
{
    // The text and the codec are passed as arguments, so no quoting is needed inside the script.
    // print adds a line end, which is trimmed, and the digits are put in upper case.
    QProcess python;
    python.start(QStringLiteral("python3.11"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import sys; print(sys.argv[1].encode(sys.argv[2]).hex())"),
                  kGerman, QString::fromLatin1(codec)});
    EXPECT_TRUE(python.waitForFinished(10000));
    return QString::fromLatin1(python.readAllStandardOutput().trimmed()).toUpper();
}

int rowOf(const CodepageCompareController &controller, const QString &encoding)
{
    for (int row = 0; row < controller.rowCount(); ++row)
        if (controller.encodingAt(row) == encoding)
            return row;
    // ADD_FAILURE records the failure but does not stop the test. Callers that go on to use the
    // row check for -1 first.
    ADD_FAILURE() << "no row " << encoding.toStdString();
    return -1;
}

QString bestEncoding(const CodepageCompareController &controller)
{
    QString best;
    // Starts below 0, so that a row is chosen even when all confidences are 0. On a tie the
    // earlier row stays, because only a higher value replaces it.
    float highest = -1;
    for (int row = 0; row < controller.rowCount(); ++row) {
        const float confidence = controller.confidenceForEncoding(controller.encodingAt(row));
        if (confidence > highest) {
            highest = confidence;
            best = controller.encodingAt(row);
        }
    }
    return best;
}

TEST(CodepageCompare, FieldsFollowTheLastEditThroughCodePageSwitches)
{
    CodepageCompareController controller;
    controller.setCurrentEncoding(kLatin1);
    // the text edited last: switching re-encodes it, the bytes change
    controller.setStringValue(QStringLiteral("Grüße"));
    EXPECT_EQ(controller.hexValue(), StringFactory::hexFromData(iconvEncode("Grüße", "ISO-8859-1")));
    controller.setCurrentEncoding(kUtf8);
    EXPECT_EQ(controller.hexValue(), StringFactory::hexFromData(iconvEncode("Grüße", "UTF-8")));
    EXPECT_EQ(controller.stringValue(), QStringLiteral("Grüße"));
    // 2 means the text was edited last and 1 the bytes. Switching the code page keeps that side
    // and derives the other from it; the switch itself does not count as an edit.
    EXPECT_EQ(controller.lastChange(), 2);
    // the bytes edited last: switching decodes them anew, the text changes
    controller.setHexValue(QStringLiteral("C3BC"));
    EXPECT_EQ(controller.stringValue(), QStringLiteral("ü"));
    controller.setCurrentEncoding(kLatin1);
    EXPECT_EQ(controller.hexValue(), QStringLiteral("C3BC"));
    // C3 BC is the one letter ü in UTF-8, but two characters in Latin-1.
    EXPECT_EQ(controller.stringValue(), iconvDecode(QByteArray::fromHex("C3BC"), "ISO-8859-1"));
    EXPECT_EQ(controller.lastChange(), 1);
}

TEST(CodepageCompare, RowsEqualIconv)
{
    CodepageCompareController controller;
    controller.setCurrentEncoding(kUtf8);
    const QString text = QStringLiteral("Straße €5");
    controller.setStringValue(text);
    // The text has a euro sign because the code pages differ there: it is A4 in ISO-8859-15 and 80
    // in windows-1252. Each row is paired with the name iconv knows it by.
    const struct {
        QString encoding;
        const char *iconvName;
    } cases[] = {
        {kUtf8, "UTF-8"},
        {QStringLiteral("ISO-8859-15"), "ISO-8859-15"},
        {QStringLiteral("windows-1252"), "CP1252"},
        {QStringLiteral("UTF-16BE"), "UTF-16BE"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.iconvName);
        const int row = rowOf(controller, c.encoding);
        ASSERT_GE(row, 0);
        const QByteArray bytes = iconvEncode(text, c.iconvName);
        EXPECT_EQ(controller.index(row, CodepageCompareController::HexRepresentation).data().toString(),
                  StringFactory::hexFromData(bytes));
    }
    // the bytes decoded in each code page
    const QByteArray bytes = QByteArray::fromHex("4772FCDF6520A4");
    controller.setHexValue(QString::fromLatin1(bytes.toHex()));
    // Only the two single-byte code pages are compared. The last byte, A4, tells them apart: the
    // euro sign in ISO-8859-15 and the general currency sign in windows-1252.
    for (const auto &c : {cases[1], cases[2]}) {
        const int row = rowOf(controller, c.encoding);
        EXPECT_EQ(controller.index(row, CodepageCompareController::TextRepresentation).data().toString(),
                  iconvDecode(bytes, c.iconvName)) << c.iconvName;
    }
    // The second character is not a hexadecimal digit, so there are no bytes to decode and the row
    // shows the error text.
    controller.setHexValue(QStringLiteral("4ä"));
    EXPECT_EQ(controller.textRepresentationForEncoding(kUtf8), QStringLiteral("<conversion error>"));
}

TEST(CodepageCompare, DetectionRanksCodePagesAndNamesTheLanguage)
{
    CodepageCompareController controller;
    controller.setCurrentEncoding(kUtf8);
    controller.setHexValue(pythonGermanHex("utf-8"));
    EXPECT_EQ(controller.stringValue(), kGerman);
    EXPECT_EQ(bestEncoding(controller), kUtf8);
    EXPECT_EQ(controller.language(), QString()) << "ICU names no language for UTF-8";

    // The same sentence, now with one byte for each letter. Its umlauts are not valid UTF-8 here,
    // so the best match changes and a language can be named.
    controller.setHexValue(pythonGermanHex("iso-8859-1"));
    EXPECT_EQ(bestEncoding(controller), kLatin1);
    EXPECT_EQ(controller.language(), QStringLiteral("de"));

    // code pages without a match: 0 in red; a certain one in green
    const QString unmatched = QStringLiteral("IBM037");
    const int row = rowOf(controller, unmatched);
    ASSERT_GE(row, 0);
    EXPECT_EQ(controller.index(row, CodepageCompareController::Confidence).data().toString(),
              QStringLiteral("0"));
    EXPECT_EQ(controller.index(row, CodepageCompareController::Confidence)
                  .data(Qt::ForegroundRole).value<QColor>(), QColor::fromRgbF(1, 0, 0));
    // Confidence 0 and 100 are the two ends of the colour scale, pure red and pure green.
    EXPECT_EQ(CodepageCompareController::confidenceColor(100), QColor::fromRgbF(0, 1, 0));

    // a trailing odd digit takes no part in detection
    const QString hex = pythonGermanHex("iso-8859-1");
    // Four digits are two whole bytes, so this length is even. The second run below cuts three
    // digits and so has one digit more, half a byte, which must change no confidence.
    controller.setHexValue(hex.left(hex.size() - 4));
    // Holds one confidence for each row by position, so the comparison relies on the rows keeping
    // their order between the two edits.
    QList<float> even;
    for (int r = 0; r < controller.rowCount(); ++r)
        even << controller.confidenceForEncoding(controller.encodingAt(r));
    controller.setHexValue(hex.left(hex.size() - 3));
    for (int r = 0; r < controller.rowCount(); ++r)
        EXPECT_EQ(controller.confidenceForEncoding(controller.encodingAt(r)), even[r])
            << controller.encodingAt(r).toStdString();
}

TEST(CodepageCompare, HexOfTheSelectionTakesAtMost128Bytes)
{
    QByteArray bytes;
    // char(i) wraps at 256, so up to there each byte's value equals its offset and the expected
    // digits can be read off the ranges.
    for (int i = 0; i < 300; ++i)
        bytes += char(i);
    TestSelectionSource document(bytes);
    document.select({{10, 3}, {200, 2}});
    EXPECT_EQ(CodepageCompareController::hexOfSelection(&document), QStringLiteral("0A0B0CC8C9"));
    document.select({{0, 200}});
    EXPECT_EQ(CodepageCompareController::hexOfSelection(&document),
              StringFactory::hexFromData(bytes.left(128)));
    // The limit applies to the joined selections: 100 bytes of the first leave room for 28 of the
    // second, 128 together.
    document.select({{0, 100}, {150, 100}});
    EXPECT_EQ(CodepageCompareController::hexOfSelection(&document),
              StringFactory::hexFromData(bytes.left(100) + bytes.mid(150, 28)));
}

TEST(CodepageCompare, DialogEditsAndDoubleClickSetsTheEncoding)
{
    // Set up before the dialog and still alive after the double click, so that the stored encoding
    // can be read from it.
    SharedTestSettings settings;
    {
        CodepageCompareDialog dialog;
        dialog.show();
        dialog.activateWindow();
        // The simulated typing below goes to the fields of this window, so it has to be active
        // first.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
        dialog.encodingBox()->setCurrentText(QStringLiteral("ISO-8859-1")); // the name users know
        EXPECT_EQ(dialog.controller().currentEncoding(), kLatin1);
        dialog.controller().setHexValue(pythonGermanHex("iso-8859-1"));
        EXPECT_EQ(dialog.textField()->text(), kGerman);
        EXPECT_EQ(dialog.languageLabel()->text(), QStringLiteral("de"));

        dialog.textField()->selectAll();
        // Real key events are used, so the link from the field to the controller is tested too. In
        // Latin-1 "Öl" is D6 6C.
        QTest::keyClicks(dialog.textField(), QStringLiteral("Öl"));
        EXPECT_EQ(dialog.hexField()->text(), QStringLiteral("D66C"));
        dialog.hexField()->selectAll();
        QTest::keyClicks(dialog.hexField(), QStringLiteral("C3A4"));
        EXPECT_EQ(dialog.textField()->text(), QStringLiteral("Ã¤"));
        // The bytes were typed last, so they stay and are decoded again: C3 A4 is two characters
        // in Latin-1 and ä in UTF-8.
        dialog.encodingBox()->setCurrentText(kUtf8);
        EXPECT_EQ(dialog.textField()->text(), QStringLiteral("ä"));

        dialog.controller().setHexValue(pythonGermanHex("iso-8859-1"));
        QTableView *table = dialog.table();
        const QModelIndex top = table->model()->index(0, CodepageCompareController::Encoding);
        // The current code page is UTF-8 at this point, so the top row comes from detection and
        // not from the choice in the box. The cell shows the familiar name, not the engine's.
        EXPECT_EQ(top.data().toString(), QStringLiteral("ISO-8859-1")) << "ranked by confidence";
        saveScreenshot(&dialog, QStringLiteral("codepage-compare"));
        const QModelIndex third = table->model()->index(2, CodepageCompareController::Encoding);
        // visualRect() gives viewport coordinates, so the mouse events are sent to the viewport
        // and not to the table.
        const QPoint centre = table->visualRect(third).center();
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, centre); // Qt 6 needs the press
        QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, centre);
        // The table shows the rows sorted through a proxy, while encodingAt() counts the
        // controller's own rows. Without the mapping, row 2 would name a different code page.
        const int thirdRow =
            static_cast<QSortFilterProxyModel *>(table->model())->mapToSource(third).row();
        EXPECT_EQ(settings.settings->value(QStringLiteral("encoding")).toString(),
                  dialog.controller().encodingAt(thirdRow))
            << "the engine's name is stored";
    }
}

} // namespace
