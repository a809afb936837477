/*
** pluginmodel: the small plug-in model the importer lives in.
**
** Interfaces and factories are named by 16-byte UUIDs. Every instance a factory makes is
** registered for that factory and unregistered when it goes, so a host can tell whether a
** plug-in still has live instances.
*/
#pragma once
#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _PLUGIN_UUID {
    uint8_t bytes[16];
} PLUGIN_UUID;

/* The plug-in model's answer to a query for an interface an instance does not have. */
#define PLUGIN_E_NOINTERFACE ((int32_t)0x80000004)

/* Reads "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX" (hex digits of either case); false otherwise. */
bool PluginUuidFromString(PLUGIN_UUID *uuid, const char *text);

/* The value of a hexadecimal digit (either case), or -1. */
int PluginHexDigitValue(char c);

bool PluginUuidEqual(const PLUGIN_UUID *a, const PLUGIN_UUID *b);

/* Counts one more or one fewer live instance of factory. */
void PluginRegisterFactoryInstance(const PLUGIN_UUID *factory);
void PluginUnregisterFactoryInstance(const PLUGIN_UUID *factory);

/* The live instances of factory. */
uint32_t PluginQueryFactoryInstanceCount(const PLUGIN_UUID *factory);

#ifdef __cplusplus
}
#endif
