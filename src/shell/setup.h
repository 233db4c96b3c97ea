#pragma once
#include "base/result.h"
#include "shell/app_handle.h"

namespace veltrin {

// Creates the data folder, opens veltrin.sqlite, creates the schema and registers the AppState.
Status setup_app(AppHandle& app);

}  // namespace veltrin
