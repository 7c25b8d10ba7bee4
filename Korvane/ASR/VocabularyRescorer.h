#pragma once

// Recognition results carry the rescorer's replacement records; the rescorer
// itself belongs to vocabulary boosting.
#include "Korvane/VocabularyBoosting/VocabularyRescorer.h"
