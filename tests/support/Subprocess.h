#pragma once
// Starts a program for a test, with extra environment, and collects its output and exit status.
#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace tarnwick::testing {

class Subprocess {
public:
    // Starts argv[0] (searched on PATH) with the current environment plus `env`; stdout is captured
    // when captureOutput is true, stdin is a pipe that Write() feeds.
    Subprocess(std::vector<std::string> argv, std::map<std::string, std::string> env = {},
               bool captureOutput = true);
    Subprocess(const Subprocess&) = delete;
    ~Subprocess();

    void Write(const std::string& text);
    void CloseInput();
    // Waits for the end and returns the exit code (128 + signal when killed); reads all output.
    int Wait();
    void Kill(int signal);
    const std::string& Output() const { return output_; }
    pid_t pid() const { return pid_; }
    bool Running();

    // Runs a command to its end; returns exit code and fills output.
    static int Run(std::vector<std::string> argv, std::string* output = nullptr,
                   std::map<std::string, std::string> env = {});

private:
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1;
    int status_ = -1;
    std::string output_;
};

}  // namespace tarnwick::testing
