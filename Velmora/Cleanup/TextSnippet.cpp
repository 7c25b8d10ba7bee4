/*
 * Takes a snippet's identity from its shortcut alone, never its replacement.
 */
#include "Velmora/Cleanup/TextSnippet.h"

#include "Velmora/Cleanup/TextSnippets.h"

namespace velmora {

std::string TextSnippet::id() const {
    return TextSnippets::lookupKey(shortcut);
}

} // namespace velmora
