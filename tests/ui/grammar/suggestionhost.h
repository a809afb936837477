// A file document for the suggestion suites, until the file document stands: a window with a
// results tree that a grammar fills by parsing the file, the results pane's visibility, and
// the document's reaction to "GrammarInstalledNotification" (handing it to the suggester).
#pragma once
#include <QFile>
#include <QFileInfo>
#include <QMainWindow>
#include <QTreeWidget>

#include <optional>
#include <vector>

#include "bytearray.h"
#include "grammar/GrammarSuggester.h"
#include "grammar/GrammarSuggestionDocument.h"
#include "results.h"
#include "shell/AppNotifications.h"
#include "shell/EngineString.h"
#include "structuremapper.h"
#include "value.h"

// Calls from the suggester arrive through the GrammarSuggestionDocument overrides and leave traces
// a test can read: each switch is appended to applied, the last visibility asked for sits in
// resultsVisible, and a switch with structure mapping reads the file afresh and copies the
// engine's results into the tree as plain text. The constructor connects to
// AppNotifications::shared(), so the hub has to be set before a HostDocument is made; the
// connection ends with the object.
class HostDocument : public QObject, public GrammarSuggestionDocument {
public:
    explicit HostDocument(const QString &path) : m_path(path)
    {
        m_results = new QTreeWidget;
        m_results->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Value")});
        m_results->setColumnWidth(0, 220);
        // The window takes ownership of the tree here, which is why no destructor deletes
        // m_results.
        m_window.setCentralWidget(m_results);
        m_window.setWindowTitle(QFileInfo(path).fileName());
        m_window.resize(520, 360);
        connect(AppNotifications::shared(), &AppNotifications::grammarInstalled, this,
                [this](const QVariantMap &payload) {
                    GrammarSuggester::shared()->grammarInstalled(this, payload);
                });
    }

    QObject *documentObject() override { return this; }
    QString filePath() const override { return m_path; }
    QWidget *windowForSheet() override { return &m_window; }
    void setResultsVisible(bool visible) override
    {
        // Stays without a value until the first call, so a test can tell "never asked" from "asked
        // to hide".
        resultsVisible = visible;
        m_results->setVisible(visible);
    }
    void switchToGrammar(GRAMMAR *grammar, bool mapStructures) override
    {
        // Recorded even when nothing is parsed, so appliedGrammar() follows every switch; the
        // pointers are only kept, never freed here.
        applied.push_back(grammar);
        if (mapStructures)
            parse(grammar);
    }

    GRAMMAR *appliedGrammar() const override { return applied.empty() ? nullptr : applied.back(); }

    QTreeWidget *results() const { return m_results; }
    // "name=value" of every result, depth first.
    QStringList resultLines() const
    {
        QStringList lines;
        // The iterator visits a parent before its children and collapsed items too. A result
        // without a value gives "name=".
        for (QTreeWidgetItemIterator it(m_results); *it; ++it)
            lines.append((*it)->text(0) + QLatin1Char('=') + (*it)->text(1));
        return lines;
    }

    std::optional<bool> resultsVisible;
    std::vector<GRAMMAR *> applied;

private:
    void parse(GRAMMAR *grammar)
    {
        // Cleared first, so a parse that stops at a failed assertion leaves an empty tree, not the
        // previous grammar's results.
        m_results->clear();
        QFile file(m_path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        // The handles are released in reverse order of declaration, so the bytes, results and log
        // made first outlast the mapper that works with them.
        EngineHandle<BYTEARRAY *, ByteArrayDestroy> array;
        EngineHandle<RESULTS *, ResultsDestroy> results;
        EngineHandle<LOG *, LogDestroy> log;
        EngineHandle<LOGSRC *, LogSrcDestroy> source;
        EngineHandle<STRUCTURE_MAPPER *, StructureMapperDestroy> mapper;
        ASSERT_EQ(ByteArrayCreate(array.out()), 0);
        ASSERT_EQ(ByteArrayInsertBytes(array.get(), 0, reinterpret_cast<const BYTE *>(bytes.constData()),
                                       size_t(bytes.size())),
                  0);
        ASSERT_EQ(ResultsCreate(results.out()), 0);
        ASSERT_EQ(LogCreate(log.out()), 0);
        ASSERT_EQ(LogSrcCreate(source.out()), 0);
        ASSERT_EQ(LogAttachSrc(log.get(), source.get()), 0);
        ASSERT_EQ(StructureMapperCreate(mapper.out(), STRUCTURE_MAPPER_ENVIRONMENT_APPLICATION, grammar,
                                        array.get(), source.get()),
                  0);
        bool failed = true;
        EXPECT_EQ(StructureMapperProcessFile(mapper.get(), results.get(), &failed, nullptr), 0);
        RESULT *root = nullptr;
        EXPECT_EQ(ResultsQueryRootResult(results.get(), &root), 0);
        // The root result gets no item of its own; its children become the top-level items.
        if (root)
            addChildren(root, m_results->invisibleRootItem());
        m_results->expandAll();
        // The mapper was made with the log source, so it goes before the source is detached from
        // the log.
        mapper.reset();
        LogDetachSrc(log.get(), source.get());
    }

    void addChildren(RESULT *result, QTreeWidgetItem *parent)
    {
        // Stays 0 if the query fails, and the loop then adds nothing.
        int32_t count = 0;
        EXPECT_EQ(ResultQueryChildCount(result, &count), 0);
        for (int32_t i = 0; i < count; ++i) {
            RESULT *child = nullptr;
            EXPECT_EQ(ResultQueryChildByIndex(result, i, &child), 0);
            HSTRING name = nullptr;
            EXPECT_EQ(ResultQueryName(child, &name), 0);
            // The parent item owns the new one, so clearing the tree frees the whole branch.
            auto *item = new QTreeWidgetItem(parent, {EngineString::toQString(name), valueOf(child)});
            addChildren(child, item);
        }
    }

    static QString valueOf(RESULT *result)
    {
        RESULT_TYPE type = 0;
        EXPECT_EQ(ResultQueryType(result, &type), 0);
        // Other kinds of result keep their name in the tree, with an empty value column.
        if (type != RESULT_STRUCTURE_ELEMENT_TYPE)
            return QString();
        VALUE *value = nullptr;
        STRUCTURE_ELEMENT *element = nullptr;
        EXPECT_EQ(ResultQueryStructureElement(result, &element, &value, nullptr), 0);
        if (!value)
            return QString();
        // The value's text is written into a string made beforehand; numbers come out in decimal.
        HSTRING made = nullptr;
        EXPECT_EQ(StringCreate(&made, nullptr), 0);
        const EngineString text = EngineString::adopt(made);
        EXPECT_EQ(ValueQueryStringRepresentation(value, text.handle(), NUMBER_DISPLAY_DECIMAL), 0);
        return text.toQString();
    }

    QString m_path;
    QMainWindow m_window;
    QTreeWidget *m_results;
};
