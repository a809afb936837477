/*
** pallimet: the metadata importer of grammar files, a plug-in over the engine.
**
** A host asks the factory for an importer instance, queries it for the path or URL importer
** interface and calls the import slot with a sink that receives the attributes. Each call
** reads the file with a trace, log and grammar manager of its own and keeps nothing.
*/
#pragma once
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "pluginmodel.h"

#ifdef __cplusplus
extern "C" {
#endif

/* What the host passes in to receive the attributes (UTF-8 keys and values) and, when an
** import answers false, why (may be null). */
typedef struct _PALLIMET_ATTRIBUTES {
    void (*set_string)(void *context, const char *key, const char *value);
    void (*set_string_array)(void *context, const char *key, const char *const *values,
                             size_t count);
    void *context;
    void (*set_failure)(void *context, const char *reason);
} PALLIMET_ATTRIBUTES;

/* The import slot: (instance, attributes, content type, path or "file:" URL) -> false when
** the call could not be set up or the location names no regular file this user may read;
** true otherwise, also for a file that is no grammar (then no attribute is written). */
typedef bool (*FNPALLIMET_IMPORT)(void *instance, const PALLIMET_ATTRIBUTES *attributes,
                                  const char *contentType, const char *location);

/* The interface table; an instance's first field points at it. */
typedef struct _PALLIMET_INTERFACE {
    void *reserved;
    int32_t (*QueryInterface)(void *instance, PLUGIN_UUID interfaceId, void **out);
    uint32_t (*AddRef)(void *instance);
    uint32_t (*Release)(void *instance);
    FNPALLIMET_IMPORT importer; /* null until an importer interface is asked for */
} PALLIMET_INTERFACE;

#define PALLIMET_FACTORY_ID "D5A99FE6-F585-4025-8742-C4903EC7DE50"
#define PALLIMET_IMPORTER_TYPE_ID "8B08C4BF-415B-11D8-B3F9-0003936726FC"
#define PALLIMET_PATH_INTERFACE_ID "6EBC27C4-899C-11D8-84AE-0003936726FC"
#define PALLIMET_URL_INTERFACE_ID "13F60F02-3622-4F35-9891-EC10E6CD08F8"
#define PALLIMET_BASE_INTERFACE_ID "00000000-0000-0000-C000-000000000046"

#define GrammarDocumentTypeIdentifier "application/x-quilvar-grammar"
#define GrammarUtiMetadataKey "QuilvarGrammarUTI"
#define GrammarFileExtensionMetadataKey "QuilvarGrammarFileExtension"

/* An instance for the importer type, null for any other type; allocator is not used. */
void *MetadataImporterPluginFactory(void *allocator, PLUGIN_UUID typeId);

/* An instance with one reference, registered for factory. */
void *AllocMetadataImporterPluginType(PLUGIN_UUID factory);
void DeallocMetadataImporterPluginType(void *instance);

int32_t MetadataImporterQueryInterface(void *instance, PLUGIN_UUID interfaceId, void **out);
uint32_t MetadataImporterPluginAddRef(void *instance);
uint32_t MetadataImporterPluginRelease(void *instance);

/* The two import entries: a path, or a "file:" URL (percent-encoded). */
bool GetMetadataForFile(void *instance, const PALLIMET_ATTRIBUTES *attributes,
                        const char *contentType, const char *path);
bool GetMetadataForURL(void *instance, const PALLIMET_ATTRIBUTES *attributes,
                       const char *contentType, const char *url);

#ifdef __cplusplus
}
#endif
