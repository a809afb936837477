// GrammarManager: documentation of the scripting class for the class browser.
#pragma once

/** @brief The list of the installed grammars.
 *
 * Grammars that reference other grammars find them here.
 */
class GrammarManager {
public:
};
