#pragma once

#include "platform/foundation/Locale.h"

namespace velmora::testing {

// The locale the vocabulary corrector's tests normalise words under.
inline const platform::foundation::Locale posix("en_US_POSIX");

} // namespace velmora::testing
