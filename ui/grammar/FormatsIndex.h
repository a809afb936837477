// FormatsIndex: for one formats catalogue, the first format of each type identifier and of
// each extension, so that matching never walks the catalogue. Keys compare exactly (case
// matters). The index borrows nothing: it holds format indexes only, and its owner keeps it
// beside the catalogue, under the catalogue's lock.
#pragma once
#include <QHash>
#include <QString>

#include "formatsreader.h"

class FormatsIndex {
public:
    void clear();
    // Indexes every format of formats (null: none) in order.
    void build(FORMATS *formats);
    // Indexes the format at index; a key already taken keeps its earlier format.
    void addFormat(FORMATS *formats, int32_t index);
    // The first format with a type of identifier uti, else the first with extension among its
    // type's extensions; -1 when none (or both are empty).
    int32_t match(const QString &uti, const QString &extension) const;

private:
    QHash<QString, int32_t> m_byUti;
    QHash<QString, int32_t> m_byExtension;
};
