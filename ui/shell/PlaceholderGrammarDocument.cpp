#include "shell/PlaceholderGrammarDocument.h"

#include <QLabel>

#include "shell/EngineString.h"
#include "structurereader.h"

static const char kSource[] = "ui/shell/PlaceholderGrammarDocument";

namespace {

QString grammarText(GRAMMAR *grammar, RC (*query)(GRAMMAR *, HSTRING *))
{
    HSTRING text = nullptr;
    if (!grammar || query(grammar, &text) != 0)
        return QString();
    return EngineString::toQString(text); // borrowed: the grammar keeps it
}

} // namespace

PlaceholderGrammarDocument::PlaceholderGrammarDocument(const QString &type, QObject *parent)
    : DorvaneDocument(type, parent)
{
    if (RC rc = GrammarCreate(m_grammar.out(), nullptr, 0); rc != 0)
        TRACE_RC(rc);
}

RC PlaceholderGrammarDocument::readFromFile(const QString &path)
{
    EngineHandle<GRAMMAR *, GrammarDestroy> read;
    RC rc = GrammarCreate(read.out(), nullptr, 0);
    if (rc != 0)
        return TRACE_RC(rc);
    const EngineString enginePath = EngineString::fromQString(path);
    if ((rc = GrammarReadFromFile(read.get(), nullptr, enginePath.handle(), nullptr, false)) != 0)
        return TRACE_RC(rc);
    m_grammar = std::move(read);
    return 0;
}

QString PlaceholderGrammarDocument::summary() const
{
    return tr("Grammar \"%1\"\nType: %2\nExtensions: %3")
        .arg(grammarText(grammar(), GrammarQueryName), grammarText(grammar(), GrammarQueryUTI),
             grammarText(grammar(), GrammarQueryFileExtension));
}

QWidget *PlaceholderGrammarDocument::makeCentralWidget()
{
    auto *label = new QLabel(summary());
    label->setAlignment(Qt::AlignCenter);
    connect(this, &DorvaneDocument::filePathChanged, label,
            [this, label] { label->setText(summary()); });
    return label;
}
