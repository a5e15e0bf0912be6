#pragma once

// The stop token lives in base/ now. This forwarding header stays only until the last file
// that includes it by its old path (outreach/, app/background_run.h) names base/stop_token.h.
#include "base/stop_token.h"
