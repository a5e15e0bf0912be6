#pragma once

// Unicode trimming lives in base/ now. This forwarding header stays only until the last file
// that includes it by its old path (outreach/outreach.cpp) names base/text_trim.h.
#include "base/text_trim.h"
