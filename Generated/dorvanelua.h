/*
** dorvanelua: the entry points of the Lua scripting module "dorvane".
**
** The module itself is generated from dorvane.i at build time; these are the few functions
** through which the script engine opens it in a Lua state and hands engine objects to
** scripts. Wrapped objects made here never own their engine objects: Lua's garbage
** collector drops the wrapper and leaves the object alone.
*/
#pragma once
#include "dvscript.h"

#ifdef __cplusplus
extern "C" {
#endif

struct lua_State;

/* Opens the module in the state: the shared type list under the registry key
** "swig_runtime_data_type_pointer4", the globals swig_type and swig_equals, and the table
** "dorvane" with its functions, constants and classes, stored as a global and left on the
** stack. Returns 1. */
int luaopen_dorvane(struct lua_State *L);

/* luaopen_dorvane for callers that want no result on the stack count: returns 0. */
int InitLuaClasses(struct lua_State *L);

/* Pushes object (null: nil) as a wrapped object of scriptClass that does not own it. With a
** name the value is stored as that global and popped; without one it stays pushed. The
** name's UTF-8 failure is traced and returned (the value then stays pushed). */
RC SetLuaObject(struct lua_State *L, const SCRIPT_CLASS *scriptClass, HSTRING name, void *object);

/* SetLuaObject with the element class; the name is required (11, traced, nothing pushed). */
RC SetLuaStructureElementObject(struct lua_State *L, HSTRING name, void *element);

/* The Lua class called name in the 14-entry class table (exact case), or null. Always 0. */
RC QueryLuaSwigClassByName(const char *name, const SCRIPT_CLASS **scriptClass);

typedef RC (*FNSETLUAELEMENTOBJECT)(struct lua_State *L, HSTRING name, void *element);

/* The element class as the grammar model names it, with its setter. */
typedef struct {
    const char *pszName;
    FNSETLUAELEMENTOBJECT pfSet;
} LUA_STRUCTURE_ELEMENT_CLASS;

extern const LUA_STRUCTURE_ELEMENT_CLASS LuaStructureElementClass;

/* The module's Lua initialisation text (empty). */
extern const char *luaopen_dorvane_luacode;

#ifdef __cplusplus
}
#endif
