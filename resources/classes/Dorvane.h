// Dorvane: documentation of the scripting class for the class browser.
#pragma once

/** @brief The scripting module itself.
 *
 * Its constants (byte orders, number and length types, result kinds) are the module's names, for example ENDIAN_BIG.
 */
class Dorvane {
public:
};
