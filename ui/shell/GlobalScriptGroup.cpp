/*
 * Loads script files from a folder tree and sorts them into category slots by script type. The
 * first query for children or for a category starts the scan, which passes each loaded script to
 * addScript(). Scripts added by other callers take the same path, where a missing category is made
 * and announced to listeners before it receives the script.
 */
#include "shell/GlobalScriptGroup.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

#include <algorithm>

#include "shell/AppFolders.h"
#include "shell/DiskScriptCategory.h"
#include "shell/Script.h"
#include "trace.h"

static const char kSource[] = "ui/shell/GlobalScriptGroup";

GlobalScriptGroup::GlobalScriptGroup(const QString &folder)
    : m_folder(folder.isNull() ? AppFolders::scriptsFolder() : folder)
{
}

GlobalScriptGroup::~GlobalScriptGroup()
{
    // A category still referenced elsewhere would otherwise keep a pointer to the destroyed group.
    for (const NodeRef<DiskScriptCategory> &category : m_scriptCategories)
        if (category)
            category->setParentNode(nullptr);
}

QString GlobalScriptGroup::name() const
{
    return QCoreApplication::translate("Localizable", "Global");
}

void GlobalScriptGroup::ensureScanned() const
{
    // Scanning is delayed work behind const queries, hence the cast; m_scanned keeps it from
    // running again.
    if (!m_scanned)
        const_cast<GlobalScriptGroup *>(this)->scanScripts(m_folder);
}

int GlobalScriptGroup::countOfChildren() const
{
    ensureScanned();
    return int(std::count_if(m_scriptCategories.begin(), m_scriptCategories.end(),
                             [](const auto &category) { return bool(category); }));
}

ScriptTreeNode *GlobalScriptGroup::objectInChildrenAtIndex(int index) const
{
    ensureScanned();
    // The index counts filled slots only: with slots 0, 2 and 5 filled, index 1 passes over empty
    // slot 1 and gives slot 2. A negative index or one past the end gives null.
    for (const NodeRef<DiskScriptCategory> &category : m_scriptCategories)
        if (category && index-- == 0)
            return category.get();
    return nullptr;
}

void GlobalScriptGroup::scanScripts(const QString &folder)
{
    // Set before any script is added, because a listener to the insertion signals may ask for the
    // children; ensureScanned() then returns instead of starting a nested scan.
    m_scanned = true;
    QStringList paths;
    QDirIterator entries(folder, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot,
                         QDirIterator::Subdirectories);
    while (entries.hasNext()) {
        const QFileInfo entry(entries.next());
        if (!entry.isSymLink() && entry.suffix() == QLatin1String("script"))
            paths.append(entry.filePath());
    }
    // The directory iterator promises no order. Sorting makes the load order repeatable, and with
    // it the type that slot 0 takes from its first script.
    std::sort(paths.begin(), paths.end());
    for (const QString &path : paths) {
        NodeRef<Script> script = NodeRef<Script>::adopt(new Script);
        script->setLogHandle(logHandle());
        if (script->loadFromFile(path))
            addScript(script.get());
        else
            TraceFatal(nullptr, kSource, __LINE__, "Skipped unreadable script file '%s'",
                       QFile::encodeName(path).constData());
    }
}

int GlobalScriptGroup::scriptCategoryFromType(SCRIPT_TYPE type)
{
    switch (type) {
    case SCRIPT_TYPE_GRAMMAR: return 1;
    case SCRIPT_TYPE_FILE: return 2;
    case SCRIPT_TYPE_PROCESS_RESULTS: return 3;
    case SCRIPT_TYPE_DATA_TYPE: return 4;
    case SCRIPT_TYPE_SELECTION: return 5;
    // Types without a case of their own land in slot 0, so the result is a valid index into the
    // array for any input.
    default: return 0;
    }
}

ScriptCategory *GlobalScriptGroup::categoryForType(SCRIPT_TYPE type)
{
    ensureScanned();
    return m_scriptCategories[scriptCategoryFromType(type)].get();
}

QString GlobalScriptGroup::fileNameForScriptName(const QString &name) const
{
    QString base = name;
    // Keeps the name a single path component: "../a/b" becomes "..-a-b" here and "-a-b" once the
    // leading dots are gone.
    base.replace(QLatin1Char('/'), QLatin1Char('-')).replace(QChar(0), QLatin1Char('-'));
    while (base.startsWith(QLatin1Char('.')))
        base.remove(0, 1);
    if (base.isEmpty())
        base = QStringLiteral("unnamed");
    const QDir folder(m_folder);
    QString path = folder.filePath(base + QStringLiteral(".script"));
    for (int suffix = 1; scriptWithFileNameExists(path); ++suffix)
        path = folder.filePath(base + QStringLiteral("-%1.script").arg(suffix));
    // The name can no longer leave the folder; this holds it.
    if (QFileInfo(path).absolutePath() != QFileInfo(m_folder).absoluteFilePath())
        return fileNameForScriptName(QString());
    return path;
}

void GlobalScriptGroup::addScript(Script *script)
{
    if (!script)
        return;
    if (script->fileName().isEmpty())
        script->setFileName(fileNameForScriptName(script->name()));
    const int slot = scriptCategoryFromType(script->type());
    if (!m_scriptCategories[slot]) {
        // The row is the number of filled slots before this one, so with slots 0 and 3 filled, a
        // new category in slot 4 gets row 2. Listeners must hear the row before the slot is filled
        // and the end of the insertion after it.
        const int row = int(std::count_if(m_scriptCategories.begin(),
                                          m_scriptCategories.begin() + slot,
                                          [](const auto &category) { return bool(category); }));
        emit childrenAboutToBeInserted(this, row, row);
        m_scriptCategories[slot] =
            NodeRef<DiskScriptCategory>::adopt(new DiskScriptCategory(script->type()));
        m_scriptCategories[slot]->setParentNode(this);
        m_scriptCategories[slot]->setLogHandle(logHandle());
        emit childrenInserted(this);
    }
    m_scriptCategories[slot]->addScript(script);
}
