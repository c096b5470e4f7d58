#pragma once
// Small pieces the file object operations share (CloudObjects.cpp, CloudObjectTransfer.cpp).
#include <string>

#include "base/Encoding.h"
#include "base/Guid.h"

namespace tarnwick::object_wire {

// A GUID as request paths and purposes write it: 32 lower-case hex digits.
inline std::string PathId(const Guid& id) { return HexLower(id.Bytes); }

}  // namespace tarnwick::object_wire
