#include "layout/ThemeScope.h"
