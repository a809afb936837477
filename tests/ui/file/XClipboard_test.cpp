// The clipboard with other programs on a real X server (run under xvfb-run on the xcb
// platform): xclip reads what a copy offers and offers what a paste takes.
#include <QClipboard>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMimeData>
#include <QProcess>

#include <fcntl.h>
#include <unistd.h>

#include "clipboardtest.h"
#include "file/PasteboardController.h"

namespace {

// Runs a program while the event loop answers the clipboard requests it makes.
QByteArray readFromX(const QStringList &arguments)
{
    QProcess process;
    // The arguments are joined with spaces and run by a shell, so a "|" among them makes a
    // pipeline: {"xclip", "-o", "|", "xxd", "-p"} runs as "xclip -o | xxd -p". Nothing is quoted,
    // so an argument must not hold spaces or shell characters.
    process.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), arguments.join(' ')});
    // The copy under test belongs to this process, which must answer xclip's request from its
    // event loop. A blocking waitForFinished() would leave both sides waiting for each other.
    EXPECT_TRUE(QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 20000));
    return process.readAllStandardOutput();
}

class XClipboard : public ClipboardDocuments {
public:
    void TearDown() override
    {
        // The alerts are closed before the base class destroys the documents.
        for (QMessageBox *alert : alerts())
            alert->close();
        stopServing();
        ClipboardDocuments::TearDown();
    }

    // Taking the clipboard back ends the xclip that serves it.
    void stopServing()
    {
        // Makes a second call harmless, so TearDown() can call this after tests that never served
        // or have already stopped.
        if (m_server.state() == QProcess::NotRunning)
            return;
        QGuiApplication::clipboard()->setText(QStringLiteral("done"));
        // The change of owner is passed on through the event loop; an xclip that has not ended
        // after ten seconds is killed.
        if (!QTest::qWaitFor([&] { return m_server.state() == QProcess::NotRunning; }, 10000))
            m_server.kill();
        m_server.waitForFinished(5000);
    }

    // xclip owns the clipboard, serving bytes as target (the format the application sees),
    // until another owner takes it.
    void serve(const QByteArray &bytes, const QString &target, const QString &format)
    {
        // With -quiet xclip stays in the foreground, so m_server is the process that holds the
        // clipboard. Otherwise it would fork and the QProcess would end at once.
        m_server.start(QStringLiteral("xclip"), {QStringLiteral("-quiet"), QStringLiteral("-selection"),
                                                 QStringLiteral("clipboard"), QStringLiteral("-t"), target});
        // A failed ASSERT returns from this helper only; the calling test goes on.
        ASSERT_TRUE(m_server.waitForStarted());
        m_server.write(bytes);
        // xclip reads its input to the end before it offers anything, so the channel has to be
        // closed.
        m_server.closeWriteChannel();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                // The format alone proves nothing: after copyAll() this application may itself
                // offer the same format. The wait therefore also demands that the owner has
                // changed.
                QClipboard *clipboard = QGuiApplication::clipboard();
                const QMimeData *data = clipboard->mimeData();
                return !clipboard->ownsClipboard() && data && data->formats().contains(format);
            },
            10000));
    }

    // A document of bytes with everything selected, copied in the hex or the text column.
    ReferenceDocument &copyAll(const std::string &bytes, bool textColumn,
                               const QString &encoding = QStringLiteral("ISO_8859-1:1987"))
    {
        ReferenceDocument &document = open(bytes);
        // Encoding and column are set before the copy, as the offered text depends on both.
        document.setCurrentEncoding(encoding);
        document.hexView()->setEditingText(textColumn);
        document.selectionController()->selectAll();
        document.hexView()->copy();
        return document;
    }

private:
    // One process serves at a time; a second serve() needs stopServing() first.
    QProcess m_server;
};

TEST_F(XClipboard, HexCopyReachesOtherProgramsAsTextAndAsBytes)
{
    copyAll("ABC", false);
    EXPECT_EQ(readFromX({"xclip", "-o", "-selection", "clipboard"}), "414243");
    EXPECT_EQ(readFromX({"xclip", "-o", "-selection", "clipboard", "-t",
                         "application/octet-stream", "|", "xxd", "-p"}),
              "414243\n");
    // The setting changes without a new copy, and the same clipboard must now give spaced digits:
    // the text has to follow the setting at the time of the request.
    Settings::shared()->setValue(QStringLiteral("ClipboardInsertSpaces"), true);
    EXPECT_EQ(readFromX({"xclip", "-o", "-selection", "clipboard"}), "41 42 43");
}

TEST_F(XClipboard, TextCopyReachesOtherProgramsInTheirEncoding)
{
    // In Latin-1 the bytes 48 E9 are "H" and e-acute. The reader gets UTF-8, where E9 becomes C3
    // A9, so two bytes turn into three.
    copyAll("\x48\xE9", true);
    EXPECT_EQ(readFromX({"xclip", "-o", "-selection", "clipboard"}), QByteArray("H\xC3\xA9"));
}

TEST_F(XClipboard, TextOfAnotherProgramPastesAsHexBytes)
{
    ReferenceDocument &document = open("xy");
    serve("DEAD", QStringLiteral("UTF8_STRING"), QStringLiteral("text/plain"));
    document.selectionController()->setInsertMode(true);
    // The four digits make the two bytes DE AD, inserted between x and y; the cursor moves from 1
    // to 1 + 2 = 3.
    document.selectionController()->gotoPosition(1);
    document.hexView()->paste();
    EXPECT_EQ(bytesOf(document), "x\xDE\xADy");
    EXPECT_EQ(document.selectionController()->cursorPos(), 3);
}

TEST_F(XClipboard, PrivateFormFromAnotherProgramIsIgnored)
{
    // The run's own payload, replayed by xclip once the copy has lost the clipboard.
    copyAll("secret", false);
    // Must be read before serve() takes the clipboard away from this application.
    const QByteArray replayed = readFromX(
        {"xclip", "-o", "-selection", "clipboard", "-t", "application/x-bytearraywrapper"});
    const QJsonObject json = QJsonDocument::fromJson(replayed).object();
    // The replayed payload carries the right StartID, so its refusal below cannot come from a
    // wrong one; the forged payload covers that case.
    ASSERT_EQ(json.value("StartID").toString(), PasteboardController::startID());
    const QByteArray forged = QJsonDocument(QJsonObject{{"ByteArray", 1},
                                                        {"Encoding", "UTF-8"},
                                                        {"StartID", "not-this-run"}})
                                  .toJson(QJsonDocument::Compact);
    for (const QByteArray &payload : {replayed, forged}) {
        ReferenceDocument &document = open("xy");
        serve(payload, PasteboardController::kByteArrayType, PasteboardController::kByteArrayType);
        QString encoding;
        EXPECT_FALSE(document.hexView()->pasteboardController()->pasteboardByteArray(&encoding));
        document.selectionController()->setInsertMode(true);
        document.hexView()->paste();
        EXPECT_EQ(bytesOf(document), "xy");
        stopServing();
    }
}

TEST_F(XClipboard, ALargeCopyOffersOtherProgramsNeitherTextNorBytes)
{
    const std::string path = folder.file("large.bin");
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    // Extends the empty file to 60 MiB of zeros without writing them.
    ASSERT_EQ(::ftruncate(fd, 60 * 1024 * 1024), 0);
    ::close(fd);
    ReferenceDocument &document = openPath(path);
    document.selectionController()->selectAll();
    document.hexView()->copy();
    // copy() has returned with its alert still open; TearDown() closes it.
    EXPECT_EQ(alerts().size(), 1u);
    const QList<QByteArray> targets =
        readFromX({"xclip", "-o", "-selection", "clipboard", "-t", "TARGETS"}).split('\n');
    EXPECT_TRUE(targets.contains("application/x-bytearraywrapper"));
    // The list is compared by whole names, so "text/plain" does not cover the variant with a
    // charset and both are listed.
    for (const char *type : {"application/octet-stream", "UTF8_STRING", "STRING", "TEXT",
                             "text/plain", "text/plain;charset=utf-8"})
        EXPECT_FALSE(targets.contains(type)) << type;
}

} // namespace
