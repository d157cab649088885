// Start-up and shutdown of the data access components, called by each program's main before any
// component is made and after the last is gone. Calls nest: the first start-up creates the
// session list with its default session "Default", the shutdown that balances it frees the list,
// every session in it and the global engine lock.
#pragma once

namespace kavori {

void StartupComponents();
void ShutdownComponents();

}  // namespace kavori
