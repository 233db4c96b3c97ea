#pragma once
#include <string_view>
#include <vector>

#include "shell/invocation.h"

namespace veltrin {

// The command handler: answers every name of the command table and returns true;
// returns false, having answered nothing, for any other name.
bool dispatch_command(Invocation& inv);

// The names of the command table, in table order.
std::vector<std::string_view> command_names();

}  // namespace veltrin
