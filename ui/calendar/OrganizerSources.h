#pragma once
// The organizer's sources are shared window state and live with the window's services; this path stays
// for the sources that still name it here.
#include "shell/OrganizerSources.h"
