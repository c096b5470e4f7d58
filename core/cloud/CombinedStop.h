#pragma once
// A stop of either of two tokens (the client's Dispose and the caller's, a listing's and one step's, a
// caller's and a time limit's) stops Token(). Source() is the joined source itself, for a deadline that
// should stop the same token.
#include <stop_token>

namespace tarnwick {

class CombinedStop {
public:
    CombinedStop(std::stop_token first, std::stop_token second)
        : first_(std::move(first), Forward{&both_}), second_(std::move(second), Forward{&both_}) {}
    CombinedStop(const CombinedStop&) = delete;
    CombinedStop& operator=(const CombinedStop&) = delete;
    std::stop_token Token() const { return both_.get_token(); }
    std::stop_source& Source() { return both_; }

private:
    struct Forward {
        std::stop_source* target;
        void operator()() const noexcept { target->request_stop(); }
    };
    std::stop_source both_;
    std::stop_callback<Forward> first_;
    std::stop_callback<Forward> second_;
};

}  // namespace tarnwick
