#pragma once
// The fake sync service of the cloud tests (tools/fake_sync.py), started by the test program itself on
// 127.0.0.1 over plain HTTP (the Local kind) or HTTPS with a throwaway test CA (the Hosted kind, reached
// through the TARNWICK_CLOUD_HOST setting, its CA trusted through ProviderHttp::TrustForTests). Control
// requests go over plain libcurl, not through the client under test.
#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "CloudTestSupport.h"
#include "base/Files.h"
#include "support/Subprocess.h"

namespace tarnwick::cloud_test {

// A CA and a server certificate for 127.0.0.1, made once per test program.
class TestCertificates {
public:
    static const TestCertificates& Get() {
        static TestCertificates certificates;
        return certificates;
    }
    fs::path Ca() const { return dir_.path() / "ca.pem"; }
    fs::path Cert() const { return dir_.path() / "server.pem"; }
    fs::path Key() const { return dir_.path() / "server.key"; }

private:
    TestCertificates() {
        const std::string d = dir_.path().string();
        WriteAllText(dir_.path() / "ext.cnf", "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n");
        const std::vector<std::vector<std::string>> steps = {
            {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
             "-keyout", d + "/ca.key", "-out", d + "/ca.pem", "-days", "2", "-subj", "/CN=Tarnwick Test CA"},
            {"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
             d + "/server.key", "-out", d + "/server.csr", "-subj", "/CN=127.0.0.1"},
            {"openssl", "x509", "-req", "-in", d + "/server.csr", "-CA", d + "/ca.pem", "-CAkey", d + "/ca.key",
             "-CAcreateserial", "-out", d + "/server.pem", "-days", "2", "-extfile", d + "/ext.cnf"},
        };
        for (const auto& step : steps) {
            std::string command;
            for (const auto& word : step) command += "'" + word + "' ";
            std::string output;  // openssl's progress lines, kept out of the test log
            if (testing::Subprocess::Run({"sh", "-c", command + "2>&1"}, &output) != 0)
                throw std::runtime_error("openssl failed: " + output);
        }
    }
    TempDirectory dir_{"Tarnwick-ca-"};
};

class FakeSyncService {
public:
    explicit FakeSyncService(bool tls = false) : tls_(tls) {
        std::vector<std::string> argv{"/usr/bin/python3", Tool("fake_sync.py").string(), "--port-file",
                                      (dir_.path() / "port").string()};
        if (tls) {
            const auto& certificates = TestCertificates::Get();
            argv.insert(argv.end(), {"--cert", certificates.Cert().string(), "--key", certificates.Key().string()});
        }
        process_ = std::make_unique<testing::Subprocess>(argv, std::map<std::string, std::string>{}, false);
        for (int i = 0; i < 200 && !fs::exists(dir_.path() / "port"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        const std::string line = ReadAllText(dir_.path() / "port");
        port_ = std::stoi(line.substr(line.find('=') + 1));
    }
    ~FakeSyncService() {
        process_->CloseInput();
        process_->Wait();
    }

    int Port() const { return port_; }
    // "127.0.0.1:<port>", the host setting that points the Hosted kind here.
    std::string Host() const { return "127.0.0.1:" + std::to_string(port_); }

    // The next `times` requests to method + path get this answer (see fake_sync.py).
    void Script(nlohmann::json script) const { Control("POST", "/_fake/script", script.dump()); }
    nlohmann::json Requests() const { return nlohmann::json::parse(Control("GET", "/_fake/requests", "")); }
    void Reset() const { Control("POST", "/_fake/reset", ""); }
    // One item of the change feed: {"revision": N}, {"objects": N}, {"line": text} or {"end": true}.
    void Feed(nlohmann::json item) const { Control("POST", "/_fake/feed", item.dump()); }
    // The verification mails sent so far (email, ticket, marker, code), oldest first.
    nlohmann::json Mails() const { return nlohmann::json::parse(Control("GET", "/_fake/mail", "")); }
    // Each verification mail from now on also goes to this program's standard input, the address
    // appended to its arguments (a test mailbox's delivery); none stops that.
    void DeliverMails(const std::vector<std::string>& command) const {
        Control("POST", "/_fake/deliver",
                nlohmann::json{{"command", command.empty() ? nlohmann::json(nullptr) : nlohmann::json(command)}}.dump());
    }
    // The most parts of one organizer page, until the next reset.
    void PageSize(int parts) const { Control("POST", "/_fake/organizer", nlohmann::json{{"pageSize", parts}}.dump()); }
    // What the settings vault grants from now on (see fake_sync.py): budget, receipts, blockLimit,
    // canDetach, organizerV2, delta.
    void SettingsVault(nlohmann::json grants) const { Control("POST", "/_fake/settings", grants.dump()); }
    // The storage state GET "storage" answers for a space.
    void SetStorage(const std::string& space, nlohmann::json storage) const {
        Control("POST", "/_fake/storage", nlohmann::json{{"space", space}, {"storage", std::move(storage)}}.dump());
    }

    // The file object store of every space: versions as listed, write operations with their parts.
    nlohmann::json Objects() const { return nlohmann::json::parse(Control("GET", "/_fake/objects", "")); }

private:
    static std::size_t Collect(char* data, std::size_t size, std::size_t count, void* out) {
        static_cast<std::string*>(out)->append(data, size * count);
        return size * count;
    }

    std::string Control(const std::string& method, const std::string& path, const std::string& body) const {
        CURL* c = curl_easy_init();
        std::string out;
        const std::string url = (tls_ ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_) + path;
        curl_easy_setopt(c, CURLOPT_URL, url.c_str());
        curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
        curl_easy_setopt(c, CURLOPT_PROXY, "");
        if (tls_) curl_easy_setopt(c, CURLOPT_CAINFO, TestCertificates::Get().Ca().c_str());
        if (method == "POST") {
            curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.c_str());
            curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
        }
        curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, Collect);
        curl_easy_setopt(c, CURLOPT_WRITEDATA, &out);
        const CURLcode rc = curl_easy_perform(c);
        curl_easy_cleanup(c);
        if (rc != CURLE_OK) throw std::runtime_error("fake sync service: " + path);
        return out;
    }

    bool tls_;
    TempDirectory dir_{"Tarnwick-fake-sync-"};
    std::unique_ptr<testing::Subprocess> process_;
    int port_ = 0;
};

// The requests the fake saw with that method and a path that starts with prefix, oldest first.
inline std::vector<nlohmann::json> Seen(const FakeSyncService& fake, const std::string& method, const std::string& prefix) {
    std::vector<nlohmann::json> seen;
    for (const auto& request : fake.Requests())
        if (request["method"] == method && request["path"].get<std::string>().starts_with(prefix)) seen.push_back(request);
    return seen;
}

// The JSON body of a request the fake saw.
inline nlohmann::json Body(const nlohmann::json& request) { return nlohmann::json::parse(request["body"].get<std::string>()); }

// One plain-HTTP fake for the whole test program.
inline const FakeSyncService& SharedFake() {
    static FakeSyncService fake;
    return fake;
}

}  // namespace tarnwick::cloud_test
