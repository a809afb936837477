// Helpers of the parse suites: grammar files written by the test, and a host window that
// stands in for the file document: the bytes of a file, a log, the hex view, the results
// outline in its split and the parse controller.
#pragma once
#include "waituntil.h"
#include <QComboBox>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QXmlStreamReader>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "difftest.h"
#include "file/CompleteHexView.h"
#include "file/HexView.h"
#include "file/ParseController.h"
#include "file/ParseDocument.h"
#include "file/ResultsOutlineView.h"
#include "file/ResultsSplitter.h"
#include "file/SelectionController.h"
#include "grammar/grammartest.h"
#include "shell/Settings.h"
#include "tempfolder.h"
#include "uitest.h"

// Records with a 16-bit little-endian number and a two-letter tag, coloured.
inline const char kRecordsGrammar[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<gfmt version="1.24">
  <grammar name="Records" start="id:1">
    <structure name="File" id="1" endian="little" signed="no">
      <structref name="Record" id="2" structure="id:10" repeatmax="unlimited"/>
    </structure>
    <structure name="Record" id="10" endian="little" signed="no" strokecolor="0000ff">
      <number name="Value" id="11" length="2" fillcolor="ffcc00"/>
      <string name="Tag" id="12" type="fixed-length" length="2"/>
    </structure>
  </grammar>
</gfmt>
)";

// A grammar read from text written into folder.
class GrammarFile {
public:
    GrammarFile(const TempFolder &folder, const std::string &text,
                const std::string &name = "test.grammar")
        : loaded(QString::fromStdString(folder.write(name, text)))
    {
    }
    GRAMMAR *get() const { return loaded.grammar; }
    LoadedGrammar loaded;
};

// The document stand-in. Settings are the shared ones.
class ParseHost : public QWidget, public ParseDocument {
public:
    explicit ParseHost(const std::string &path, QSize size = QSize(1000, 420))
        : array(path)
    {
        EXPECT_EQ(LogCreate(&log), 0);
        // The mask lets every severity through to the recording destination, so a test can look
        // for any message in messages.
        EXPECT_EQ(LogSetSeverityMask(log, LOG_MASK_ALL | LOG_MASK_SEVERITIES), 0);
        EXPECT_EQ(LogSrcCreate(&source), 0);
        EXPECT_EQ(LogAttachSrc(log, source), 0);
        EXPECT_EQ(LogAttachDest(log, messages.destination), 0);
        complete = new CompleteHexView;
        outline = new ResultsOutlineView(Settings::shared());
        // The splitter is given the whole hex pane, the hex view inside it and the outline;
        // setResultsVisible() later shows or hides the outline through it.
        splitter = new ResultsSplitter(complete, complete->hexView(), outline);
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(splitter);
        resize(size);
        complete->hexView()->setByteArray(array.get());
        complete->hexView()->setSelectionController(&selection);
        // No real document keeps the selection informed here, so the file length is handed to it
        // once. A test that changes the array's length has to set it again.
        BYTEARRAYLENGTH length = 0;
        ByteArrayQueryLength(array.get(), &length);
        selection.setFileLength(int64_t(length));
        // Created after the log, the views and the selection, because the controller receives this
        // object as its ParseDocument and the accessors below return those members.
        controller = std::make_unique<ParseController>(this, Settings::shared());
        controller->setResultsOutline(outline);
        show();
        activateWindow();
        // Tests that depend on layout or painting need the window on screen before they begin.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(this));
    }
    ~ParseHost() override
    {
        // The controller refers to this object and to the outline. Left to member destruction it
        // would go only after this body, when the splitter and the log no longer exist.
        controller.reset();
        // Left to the QWidget base, the child widgets would be deleted after the members, while
        // the hex view still points at array and selection. Deleting the splitter here takes the
        // views down first.
        delete splitter;
        // The source goes before the log it is attached to. The recording destination is a member
        // and so still exists when the log is destroyed.
        LogSrcDestroy(source);
        LogDestroy(log);
    }

    BYTEARRAY *byteArray() const override { return array.get(); }
    LOGSRC *logSource() const override { return source; }
    // The accessor is const but callers need a widget they can change, hence the cast.
    QWidget *documentWindow() const override { return const_cast<ParseHost *>(this); }
    HexView *hexView() const override { return complete->hexView(); }
    void setResultsVisible(bool visible) override
    {
        resultsVisible = visible;
        visible ? splitter->showResultsView() : splitter->hideResultsView();
    }
    // The message calls only leave traces for the tests: how often the list was emptied, whether
    // updates are on now, and how often they were turned on again.
    void messagesEmptyList() override { ++emptied; }
    void messagesDisableUpdate() override { updating = false; }
    void messagesEnableUpdate() override
    {
        updating = true;
        ++enabled;
    }
    void messagesNotice(const QString &text) override { notices.append(text); }

    // Waits until the current run has handed over and ended.
    bool waitForRun(int timeout = 60000)
    {
        // The spy sees only signals sent after this line. Call this after starting a run and
        // before the event loop turns again; if the run has already ended, the wait lasts the full
        // timeout and returns false.
        QSignalSpy ended(controller.get(), &ParseController::runEnded);
        // The results pane opens animated: its outline has its width once the divider stands.
        return ended.wait(timeout) && waitUntil([this] { return !splitter->isAnimating(); });
    }
    // Counts top-level rows only, not the rows nested below them.
    int rootCount() const { return controller->resultsModel()->rowCount(); }

    TestArray array;
    RecordingDestination messages;
    LOG *log = nullptr;
    LOGSRC *source = nullptr;
    SelectionController selection;
    CompleteHexView *complete = nullptr;
    ResultsOutlineView *outline = nullptr;
    ResultsSplitter *splitter = nullptr;
    std::unique_ptr<ParseController> controller;
    bool resultsVisible = false;
    bool updating = true;
    int emptied = 0, enabled = 0;
    QStringList notices; // messagesNotice()
};

// The chooser's items, "" for a separator.
inline QStringList chooserItems(const QComboBox *chooser)
{
    // Separators are counted as items too, so an index in this list is also the index in the
    // chooser.
    QStringList texts;
    for (int k = 0; k < chooser->count(); ++k)
        texts << chooser->itemText(k);
    return texts;
}

// Little-endian records: value i, tag "R" + letter.
inline std::string recordBytes(int count)
{
    std::string bytes;
    // Four bytes per record, the size of a Record in kRecordsGrammar: a two-byte number and a
    // two-letter tag.
    bytes.reserve(size_t(count) * 4);
    for (int i = 0; i < count; ++i) {
        // Low byte first. Record 300 is 0x012C, so it starts with 2C 01; its tag is "Ro", since
        // 300 % 26 = 14. The number holds 16 bits and starts again at 0 with record 65536.
        bytes += char(i & 0xff);
        bytes += char((i >> 8) & 0xff);
        bytes += 'R';
        bytes += char('a' + i % 26);
    }
    return bytes;
}

// Every byte of array.
inline std::string arrayBytes(BYTEARRAY *array)
{
    // Stays 0 if the query fails, which then gives an empty string instead of a view on an unknown
    // range.
    BYTEARRAYLENGTH length = 0;
    EXPECT_EQ(ByteArrayQueryLength(array, &length), 0);
    if (length == 0)
        return "";
    BYTEVIEW *view = nullptr;
    EXPECT_EQ(ByteViewCreate(&view, array), 0);
    const BYTEARRAYRANGE range = {0, length};
    const BYTE *data = nullptr;
    EXPECT_EQ(ByteViewAccess(view, &range, &data), 0);
    // The copy has to be made before the view is destroyed, as data came from that view.
    std::string bytes(reinterpret_cast<const char *>(data), size_t(length));
    ByteViewDestroy(view);
    return bytes;
}

// The results of grammar over array, parsed on this thread.
inline RESULTS *parseArray(GRAMMAR *grammar, BYTEARRAY *array)
{
    RESULTS *results = nullptr;
    STRUCTURE_MAPPER *mapper = nullptr;
    LOG *log = nullptr;
    LOGSRC *source = nullptr;
    // Starts as true so that the check below passes only if the mapper has really reported
    // success.
    bool failed = true;
    // This log gets a source but no destination, so messages of the parse are not recorded, unlike
    // in ParseHost.
    EXPECT_EQ(LogCreate(&log), 0);
    EXPECT_EQ(LogSrcCreate(&source), 0);
    EXPECT_EQ(LogAttachSrc(log, source), 0);
    EXPECT_EQ(ResultsCreate(&results), 0);
    EXPECT_EQ(StructureMapperCreate(&mapper, 0, grammar, array, source), 0);
    EXPECT_EQ(StructureMapperProcessFile(mapper, results, &failed, nullptr), 0);
    EXPECT_FALSE(failed);
    // Taken down in reverse: the mapper was given the source, and the source is attached to the
    // log.
    StructureMapperDestroy(mapper);
    LogSrcDestroy(source);
    LogDestroy(log);
    // Nothing here releases the results; the caller owns them and has to destroy them.
    return results;
}

// A PNG of three IDAT chunks made by Python, and its chunk walk as "type pos length" lines.
inline const char kMakePng[] = R"(
import struct, sys, zlib
def chunk(kind, data):
    return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))
raw = b''.join(b'\x00' + bytes((x * 7 + y) & 255 for x in range(8)) for y in range(8))
packed = zlib.compress(raw)
third = len(packed) // 3
parts = [packed[:third], packed[third:2 * third], packed[2 * third:]]
png = b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', 8, 8, 8, 0, 0, 0, 0))
png += b''.join(chunk(b'IDAT', p) for p in parts) + chunk(b'IEND', b'')
open(sys.argv[1], 'wb').write(png)
pos = 8
while pos < len(png):
    length, = struct.unpack('>I', png[pos:pos + 4])
    print(png[pos + 4:pos + 8].decode(), pos, length)
    pos += 12 + length
)";

inline QStringList writePngWithPython(const QString &path)
{
    QProcess python;
    // After -c and the script, the path reaches Python as sys.argv[1].
    python.start(QStringLiteral("python3.11"), {QStringLiteral("-c"), QString::fromLatin1(kMakePng), path});
    EXPECT_TRUE(python.waitForFinished(30000));
    // The script prints one line per chunk. The first is "IHDR 8 13": it follows the 8-byte
    // signature and holds 13 bytes, so the next chunk starts at 8 + 12 + 13 = 33. Skipping empty
    // parts drops the piece after the last newline.
    return QString::fromLatin1(python.readAllStandardOutput()).split(QLatin1Char('\n'),
                                                                     Qt::SkipEmptyParts);
}

// The chunks of a PNG results export in XML, as "type pos length" lines.
inline QStringList chunksOfExport(const QString &xmlPath)
{
    QFile xmlFile(xmlPath);
    EXPECT_TRUE(xmlFile.open(QIODevice::ReadOnly));
    QXmlStreamReader xml(&xmlFile);
    // A structure element not yet closed: its depth in the XML, its start position, and the Type
    // and Length found among its direct children.
    struct Open {
        int depth;
        QString start, type, length;
    };
    // Used as a stack with the innermost open structure at the back, so values inside a nested
    // structure are not credited to the one around it.
    std::vector<Open> open;
    QStringList chunks;
    int depth = 0;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            // Raised before the element is looked at, so the root has depth 1. A structure at
            // depth 3 accepts fields at depth 4, while an element at depth 5 inside one of those
            // fields is passed over.
            ++depth;
            const auto attributes = xml.attributes();
            if (xml.name() == QStringLiteral("structure"))
                open.push_back({depth, attributes.value(QStringLiteral("startpos")).toString(), {}, {}});
            else if (!open.empty() && open.back().depth == depth - 1) {
                const QString name = attributes.value(QStringLiteral("name")).toString();
                if (name == QStringLiteral("Type"))
                    open.back().type = attributes.value(QStringLiteral("value")).toString();
                if (name == QStringLiteral("Length"))
                    open.back().length = attributes.value(QStringLiteral("value")).toString();
            }
        } else if (xml.isEndElement()) {
            // The line is written when the structure closes, because Type and Length are known
            // only after its children. A structure without a Type child, such as a mere container,
            // adds no line.
            if (xml.name() == QStringLiteral("structure")) {
                if (!open.back().type.isEmpty())
                    chunks << QStringLiteral("%1 %2 %3").arg(open.back().type, open.back().start,
                                                             open.back().length);
                open.pop_back();
            }
            // The reader reports an end for an empty element too, so each start is matched and the
            // depth stays in step.
            --depth;
        }
    }
    // The loop also ends at a parse error, so only this check tells a complete export from one
    // that breaks off.
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    return chunks;

}
