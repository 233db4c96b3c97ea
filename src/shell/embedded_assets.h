#pragma once
// The front end built into this program (generated at build time from dist/).
#include "shell/asset_table.h"

namespace veltrin {

AssetTable embedded_assets();

}  // namespace veltrin
