// Stands in for libFuzzer where the compiler has none (GCC): runs the target over the files given, then over
// random mutations of them (byte flips, insertions, deletions, splices of two inputs). Not coverage-guided;
// with sanitizers on it still finds what a few hundred thousand odd inputs reach.
//   <area>_fuzz [-runs=N] [-seed=S] file-or-folder...
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

void Run(const std::string& input) {
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
}

std::string Read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string Mutate(std::string input, const std::vector<std::string>& corpus, std::mt19937_64& random) {
    static const std::string kTokens[] = {":", ";", "\\", "\"", "\r\n", "\n ", "BEGIN:VCARD\r\n", "END:VCARD",
                                          ",", "'=", "item1.", "ENCODING=b", "\xC3", "\xF0\x9F\x98", "\0",
                                          // IMAP answers
                                          "(", ")", "{5}\r\n", "{0}\r\n", "NIL", "* 1 FETCH (", "[", "]", "-Jul-"};
    const int edits = 1 + int(random() % 8);
    for (int e = 0; e < edits; ++e) {
        const std::size_t at = input.empty() ? 0 : random() % (input.size() + 1);
        switch (random() % 5) {
            case 0: if (at < input.size()) input[at] = char(random()); break;
            case 1: input.insert(at, kTokens[random() % std::size(kTokens)]); break;
            case 2: if (at < input.size()) input.erase(at, 1 + random() % 16); break;
            case 3: {
                const std::string& other = corpus[random() % corpus.size()];
                const std::size_t from = other.empty() ? 0 : random() % other.size();
                input.insert(at, other.substr(from, 1 + random() % 64));
                break;
            }
            default: if (at < input.size()) input.insert(at, input.substr(at, 1 + random() % 32)); break;
        }
    }
    return input;
}

}  // namespace

int main(int argc, char** argv) {
    long runs = 100000;
    std::uint64_t seed = 1;
    std::vector<std::string> corpus;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.starts_with("-runs=")) runs = std::stol(arg.substr(6));
        else if (arg.starts_with("-seed=")) seed = std::stoull(arg.substr(6));
        else if (std::filesystem::is_directory(arg)) {
            for (const auto& entry : std::filesystem::directory_iterator(arg))
                if (entry.is_regular_file()) corpus.push_back(Read(entry.path()));
        } else {
            corpus.push_back(Read(arg));
        }
    }
    if (corpus.empty()) corpus.emplace_back();
    for (const auto& input : corpus) Run(input);
    std::mt19937_64 random(seed);
    for (long n = 0; n < runs; ++n) Run(Mutate(corpus[random() % corpus.size()], corpus, random));
    std::printf("Done %ld runs over %zu inputs\n", runs, corpus.size());
    return 0;
}
