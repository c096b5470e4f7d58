/*
 * Sends a single request on a fresh libcurl handle, waits for the answer and returns its status
 * and body.
 */
#pragma once
// One plain HTTP request to a test's Radicale as its user "alice" (basic authentication), over libcurl
// rather than any client under test; a transport failure fails the test. The program links libcurl.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace tarnwick::testing {

// The status stays 0 when no response arrived.
struct RadicaleReply {
    long status = 0;
    std::string body;
};

inline RadicaleReply RadicaleRequest(const std::string& method, const std::string& url, const std::string* body = nullptr,
                                     const std::string& type = "text/calendar; charset=utf-8") {
    // libcurl may call this many times for one body, so it appends; returning any other count than
    // it was given would abort the transfer.
    const auto collect = [](char* data, std::size_t size, std::size_t count, void* out) {
        static_cast<std::string*>(out)->append(data, size * count);
        return size * count;
    };
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    RadicaleReply reply;
    curl_slist* headers = nullptr;
    if (body) headers = curl_slist_append(headers, ("Content-Type: " + type).c_str());
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    // Replaces only the method word, so REPORT or PUT can carry a body set through the POST
    // options below.
    curl_easy_setopt(curl.get(), CURLOPT_CUSTOMREQUEST, method.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_USERPWD, "alice:secret");
    curl_easy_setopt(curl.get(), CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
    // An https URL therefore fails with a transport error.
    curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(curl.get(), CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, 30L);
    // The plus turns the lambda into a plain function pointer, which a variadic call needs.
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, +collect);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &reply.body);
    if (body) {
        // libcurl does not copy these bytes, so the body must outlive the transfer; the explicit
        // size lets it contain NUL bytes.
        curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, body->data());
        curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
    }
    if (headers) curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers);
    const CURLcode rc = curl_easy_perform(curl.get());
    // Freed only now, as the transfer reads the list.
    curl_slist_free_all(headers);
    EXPECT_EQ(rc, CURLE_OK) << method << " " << url << ": " << curl_easy_strerror(rc);
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &reply.status);
    return reply;
}

}  // namespace tarnwick::testing
