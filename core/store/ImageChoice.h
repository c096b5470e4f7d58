#pragma once
// The protection level and image choice the store keeps are the reader's own types.
#include "reader/ImageChoice.h"
