#pragma once
// The organizer service table is shared window state and lives with the window's services; this path
// stays for the sources that still name it here.
#include "shell/ServiceState.h"
