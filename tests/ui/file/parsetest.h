// Helpers of the parse suites: grammar files written by the test, and a host window that
// stands in for the file document: the bytes of a file, a log, the hex view, the results
// outline in its split and the parse controller.
#pragma once
#include <QSignalSpy>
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
        EXPECT_EQ(LogSetSeverityMask(log, LOG_MASK_ALL | LOG_MASK_SEVERITIES), 0);
        EXPECT_EQ(LogSrcCreate(&source), 0);
        EXPECT_EQ(LogAttachSrc(log, source), 0);
        EXPECT_EQ(LogAttachDest(log, messages.destination), 0);
        complete = new CompleteHexView;
        outline = new ResultsOutlineView(Settings::shared());
        splitter = new ResultsSplitter(complete, complete->hexView(), outline);
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(splitter);
        resize(size);
        complete->hexView()->setByteArray(array.get());
        complete->hexView()->setSelectionController(&selection);
        BYTEARRAYLENGTH length = 0;
        ByteArrayQueryLength(array.get(), &length);
        selection.setFileLength(int64_t(length));
        controller = std::make_unique<ParseController>(this, Settings::shared());
        controller->setResultsOutline(outline);
        show();
        activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(this));
    }
    ~ParseHost() override
    {
        controller.reset();
        delete splitter;
        LogSrcDestroy(source);
        LogDestroy(log);
    }

    BYTEARRAY *byteArray() const override { return array.get(); }
    LOGSRC *logSource() const override { return source; }
    QWidget *documentWindow() const override { return const_cast<ParseHost *>(this); }
    HexView *hexView() const override { return complete->hexView(); }
    void setResultsVisible(bool visible) override
    {
        resultsVisible = visible;
        visible ? splitter->showResultsView() : splitter->hideResultsView();
    }
    void messagesEmptyList() override { ++emptied; }
    void messagesDisableUpdate() override { updating = false; }
    void messagesEnableUpdate() override
    {
        updating = true;
        ++enabled;
    }

    // Waits until the current run has handed over and ended.
    bool waitForRun(int timeout = 60000)
    {
        QSignalSpy ended(controller.get(), &ParseController::runEnded);
        return ended.wait(timeout);
    }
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
};

// Little-endian records: value i, tag "R" + letter.
inline std::string recordBytes(int count)
{
    std::string bytes;
    bytes.reserve(size_t(count) * 4);
    for (int i = 0; i < count; ++i) {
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
    BYTEARRAYLENGTH length = 0;
    EXPECT_EQ(ByteArrayQueryLength(array, &length), 0);
    if (length == 0)
        return "";
    BYTEVIEW *view = nullptr;
    EXPECT_EQ(ByteViewCreate(&view, array), 0);
    const BYTEARRAYRANGE range = {0, length};
    const BYTE *data = nullptr;
    EXPECT_EQ(ByteViewAccess(view, &range, &data), 0);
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
    bool failed = true;
    EXPECT_EQ(LogCreate(&log), 0);
    EXPECT_EQ(LogSrcCreate(&source), 0);
    EXPECT_EQ(LogAttachSrc(log, source), 0);
    EXPECT_EQ(ResultsCreate(&results), 0);
    EXPECT_EQ(StructureMapperCreate(&mapper, 0, grammar, array, source), 0);
    EXPECT_EQ(StructureMapperProcessFile(mapper, results, &failed, nullptr), 0);
    EXPECT_FALSE(failed);
    StructureMapperDestroy(mapper);
    LogSrcDestroy(source);
    LogDestroy(log);
    return results;
}
