#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "base/Errors.h"
#include "signin/LoopbackReceiver.h"

namespace tarnwick {
namespace {

constexpr std::string_view kPage = "<!doctype html><p>fini</p>";

int Connect(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    return fd;
}

// Sends one request and reads the whole answer (the receiver closes after it).
std::string Exchange(int port, const std::string& request) {
    const int fd = Connect(port);
    EXPECT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    std::string answer;
    char buffer[1024];
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
        answer.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    return answer;
}

std::string Get(const std::string& target) {
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

TEST(LoopbackReceiver, TakesTheRedirectPastSilentConnectionsAndOtherPaths) {
    LoopbackReceiver receiver("/authorize/");
    EXPECT_EQ(receiver.RedirectUri(), "http://127.0.0.1:" + std::to_string(receiver.Port()) + "/authorize/");
    auto waited = std::async(std::launch::async, [&] { return receiver.Wait("S1", kPage, {}); });
    // A browser's speculative connection that never sends anything must not hold the real one up.
    const int silent = Connect(receiver.Port());
    EXPECT_NE(Exchange(receiver.Port(), Get("/favicon.ico")).find("404"), std::string::npos);
    EXPECT_NE(Exchange(receiver.Port(), "POST /authorize/?state=S1&code=x HTTP/1.1\r\n\r\n").find("405"),
              std::string::npos);
    const auto answer = Exchange(receiver.Port(), Get("/authorize/?state=S1&code=4%2F0A%2Bb+c&scope=email"));
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n"));
    EXPECT_TRUE(answer.ends_with(kPage));
    EXPECT_NE(answer.find("Content-Type: text/html; charset=utf-8"), std::string::npos);
    const auto response = waited.get();
    EXPECT_TRUE(response.Granted());
    EXPECT_EQ(response.Code, "4/0A+b c");
    ::close(silent);
}

TEST(LoopbackReceiver, RefusesAWrongOrMissingStateAndReportsTheProvidersError) {
    struct Case {
        std::string target;
        bool stateMatches;
        std::string error;
    };
    for (const Case& c :
         {Case{"/authorize/?state=S2&code=x", false, ""}, Case{"/authorize/?code=x", false, ""},
          Case{"/authorize/?state=S1x&code=x", false, ""},
          Case{"/authorize/?state=S1&error=access_denied", true, "access_denied"}}) {
        LoopbackReceiver receiver("/authorize/");
        auto waited = std::async(std::launch::async, [&] { return receiver.Wait("S1", kPage, {}); });
        Exchange(receiver.Port(), Get(c.target));
        const auto response = waited.get();
        EXPECT_FALSE(response.Granted()) << c.target;
        EXPECT_EQ(response.StateMatches, c.stateMatches) << c.target;
        EXPECT_TRUE(response.Code.empty()) << c.target;
        EXPECT_EQ(response.Error, c.error) << c.target;
    }
}

TEST(LoopbackReceiver, EndsOnTheStopOrTheTimeout) {
    LoopbackReceiver receiver("/authorize/");
    std::stop_source stop;
    auto waited = std::async(std::launch::async, [&] { return receiver.Wait("S", kPage, stop.get_token()); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    stop.request_stop();
    EXPECT_THROW(waited.get(), OperationCanceledException);
    LoopbackReceiver second("/authorize/");
    EXPECT_THROW(second.Wait("S", kPage, {}, std::chrono::milliseconds(100)), TimeoutException);
}

TEST(LoopbackReceiver, QueryParametersAreDecodedOnce) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"/p?a=1&code=%41b%2", std::string("Ab%2")},
        {"/p?code=a+b%2Bc", std::string("a b+c")},
        {"/p?code", std::string()},
        {"/p?xcode=1", std::nullopt},
        {"/p", std::nullopt},
        {"/p?code=1&code=2", std::string("1")},
        {"/p?code=%2541", std::string("%41")}};
    for (const auto& [target, expected] : cases)
        EXPECT_EQ(QueryParameter(target, "code"), expected) << target;
}

}  // namespace
}  // namespace tarnwick
