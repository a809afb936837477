/*
 * Maps type identifiers and extensions to the position of the first format that has them. build
 * empties both tables and adds the formats in ascending order, and as a taken key is not
 * overwritten, the lowest index wins.
 */
#include "grammar/FormatsIndex.h"

#include "shell/EngineString.h"

namespace {

template <typename T> T *entryAt(const DYNAMIC_ARRAY &list, int32_t index)
{
    return static_cast<T **>(list.pEntries)[index];
}

} // namespace

void FormatsIndex::clear()
{
    m_byUti.clear();
    m_byExtension.clear();
}

void FormatsIndex::build(FORMATS *formats)
{
    clear();
    for (int32_t i = 0; formats && i < formats->Formats.cUsedEntries; ++i)
        addFormat(formats, i);
}

void FormatsIndex::addFormat(FORMATS *formats, int32_t index)
{
    const FORMAT *format = entryAt<FORMAT>(formats->Formats, index);
    // Null keys are skipped. If formats 2 and 5 both list an extension, it stays at 2.
    auto addNew = [index](QHash<QString, int32_t> &keys, HSTRING key) {
        if (!key)
            return;
        const QString text = EngineString::toQString(key);
        if (!keys.contains(text))
            keys.insert(text, index);
    };
    for (int32_t j = 0; j < format->Types.cUsedEntries; ++j) {
        const FORMAT_TYPE *type = entryAt<FORMAT_TYPE>(format->Types, j);
        addNew(m_byUti, type->hUti);
        for (int32_t k = 0; k < type->Extensions.cUsedEntries; ++k)
            addNew(m_byExtension, static_cast<HSTRING *>(type->Extensions.pEntries)[k]);
    }
}

int32_t FormatsIndex::match(const QString &uti, const QString &extension) const
{
    // The identifier goes first: the extension is tried only when uti is empty or not in the
    // table.
    if (!uti.isEmpty())
        if (auto found = m_byUti.constFind(uti); found != m_byUti.constEnd())
            return *found;
    if (!extension.isEmpty())
        if (auto found = m_byExtension.constFind(extension); found != m_byExtension.constEnd())
            return *found;
    return -1;
}
