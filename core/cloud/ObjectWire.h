#pragma once
// Small pieces the file object operations share (CloudObjects.cpp, CloudObjectTransfer.cpp).
#include <stop_token>
#include <string>

#include "base/Encoding.h"
#include "base/Guid.h"

namespace tarnwick::object_wire {

// A GUID as request paths and purposes write it: 32 lower-case hex digits.
inline std::string PathId(const Guid& id) { return HexLower(id.Bytes); }

// A stop of any of the joined tokens, or of Stop(), stops Token().
class JoinedStop {
public:
    JoinedStop(std::stop_token a, std::stop_token b)
        : a_(std::move(a), Forward{&both_}), b_(std::move(b), Forward{&both_}) {}
    JoinedStop(const JoinedStop&) = delete;
    JoinedStop& operator=(const JoinedStop&) = delete;
    std::stop_token Token() const { return both_.get_token(); }
    std::stop_source& Source() { return both_; }

private:
    struct Forward {
        std::stop_source* target;
        void operator()() const noexcept { target->request_stop(); }
    };
    std::stop_source both_;
    std::stop_callback<Forward> a_;
    std::stop_callback<Forward> b_;
};

}  // namespace tarnwick::object_wire
