// PlaceholderGrammarDocument: a grammar document until its own class stands: a grammar
// without a manager, read from its file, whose name, type identifier and extensions it shows.
#pragma once
#include "shell/DorvaneDocument.h"
#include "shell/EngineHandle.h"

#include "dvgrammar.h"

class PlaceholderGrammarDocument : public DorvaneDocument {
    Q_OBJECT
public:
    explicit PlaceholderGrammarDocument(const QString &type, QObject *parent = nullptr);

    GRAMMAR *grammar() const override { return m_grammar.get(); }
    QString summary() const;

protected:
    RC readFromFile(const QString &path) override;
    QWidget *makeCentralWidget() override;

private:
    EngineHandle<GRAMMAR *, GrammarDestroy> m_grammar;
};
