#pragma once
// A small DNS server on a loopback UDP port for SRV lookups: it answers the SRV records the test set
// for a name (any letter case, as DNS compares names), an A record for a name set with `Address` (so a
// client must skip records of other types), and "no such name" for the rest. It records every query
// name as it arrived. Served on a thread of its own until the object goes.
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tarnwick::testing {

class DnsPeer {
  public:
    struct Srv {
        std::string Target;  // "." for the root name
        std::uint16_t Port = 0, Priority = 0, Weight = 0;
    };

    DnsPeer();
    DnsPeer(const DnsPeer&) = delete;
    ~DnsPeer();

    int Port() const { return port_; }
    // From now on a query for name (written without the final dot) gets these records.
    void Set(const std::string& name, std::vector<Srv> records);
    // The answer to name also carries an A record, before its SRV records.
    void Address(const std::string& name);
    std::vector<std::string> Queries() const;

  private:
    void Serve();
    std::string Answer(const std::string& query);

    int socket_ = -1, port_ = 0, wake_[2] = {-1, -1};
    mutable std::mutex mutex_;
    std::map<std::string, std::vector<Srv>> records_;
    std::map<std::string, bool> addresses_;
    std::vector<std::string> queries_;
    std::thread thread_;
};

}  // namespace tarnwick::testing
